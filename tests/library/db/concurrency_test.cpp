// The process-wide lock: an importer batch keeps every other writer out of
// its transaction, and threads doing the same work never trip over each
// other's statements.
#include <atomic>
#include <chrono>
#include <thread>

#include "library/db/database_lock.h"
#include "tests/library/db/db_fixture.h"

namespace kvtest {
namespace {

using namespace std::chrono_literals;

SQLiteDB::RecordList libraryBatch(const std::string& folder, int count) {
    SQLiteDB::RecordList batch;
    for (int i = 0; i < count; ++i) {
        const std::string file = folder + "/" + std::to_string(i) + ".mp3";
        batch.push_back(record({{"Filename", file.c_str()},
                                {"TrackTitle", "Title"},
                                {"TrackArtist", "Artist"},
                                {"TrackNumber", "1"},
                                {"state", "0"}}));
    }
    return batch;
}

// Several threads write while the importer's batch holds the lock. The
// batch is held inside its transaction: a second connection holds the
// file's write lock, so the batch's first write waits for it. While it
// waits, the batch still holds the database lock and no other writer may
// finish; a writer that did would have run its statements inside the
// batch's transaction. Once the write lock goes, the batch commits and every
// writer finishes.
TEST_F(TrackDbTest, WritersWaitWhileAnImportBatchHoldsTheLock) {
    constexpr int kWriters = 4;
    constexpr int kWritesEach = 5;
    auto db = openDb();
    ASSERT_TRUE(db->isOpen());
    const SQLiteDB::RecordList batch = libraryBatch("/library", 500);

    RawSqlite blocker(dbPath());
    blocker.mustExec("BEGIN IMMEDIATE;");

    std::atomic<int> batchResult{-1};
    std::thread importer([&] { batchResult = db->writeTrackInfo(batch); });

    // The batch is inside its transaction once it holds the database lock.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool batchWaiting = false;
    while (!batchWaiting && std::chrono::steady_clock::now() < deadline) {
        if (kv::db::databaseLock().try_lock()) {
            kv::db::databaseLock().unlock();
            std::this_thread::sleep_for(1ms);
        } else {
            batchWaiting = true;
        }
    }
    ASSERT_TRUE(batchWaiting);

    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            ++started;
            for (int i = 0; i < kWritesEach; ++i) {
                const juce::String file = "/writer/" + juce::String(w) + "/" + juce::String(i);
                if (db->writeTrackInfo(file, record({{"state", "1"}, {"TrackTitle", "Clean"}})) !=
                    SQLiteDB::kDone)
                    ++failures;
                if (db->addProcessingTrack(file) != SQLiteDB::kOk) ++failures;
            }
            MatchedAlbumRecord album;
            album.album = record({{"AlbumTitle", "Album"}, {"confidence", "100"}});
            album.album.set("matchId", "w" + juce::String(w));
            album.tracks.push_back(record({{"TrackTitle", "Only"}, {"TrackNumber", "1"}}));
            if (db->writeAlbumInfo(album) != SQLiteDB::kDone) ++failures;
            ++finished;
        });
    }
    while (started < kWriters) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(finished.load(), 0) << "a writer ran while the batch's transaction was open";
    EXPECT_EQ(batchResult.load(), -1);

    blocker.mustExec("COMMIT;");
    importer.join();
    for (auto& writer : writers) writer.join();

    EXPECT_EQ(batchResult.load(), SQLiteDB::kDone);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(raw().count("select count(*) from track_info where state = 0"), 500);
    EXPECT_EQ(raw().count("select count(*) from track_info where state = 1"),
              kWriters * kWritesEach);
    EXPECT_EQ(raw().count("select count(*) from processing_tracks where state = 16"),
              kWriters * kWritesEach);
    EXPECT_EQ(raw().count("select count(*) from album_matches"), kWriters);
    EXPECT_EQ(raw().count("select count(*) from (select Filename from track group by Filename "
                          "having count(*) > 1)"),
              0);
}

MatchedAlbumRecord matchedAlbum(const juce::String& matchId, const juce::String& userFile) {
    MatchedAlbumRecord album;
    album.album = record({{"AlbumTitle", "Album"}, {"confidence", "100"}});
    album.album.set("matchId", matchId);
    album.tracks.push_back(record({{"TrackTitle", "Mine"}, {"TrackNumber", "1"}}));
    album.tracks.back().set("Filename", userFile);
    album.tracks.push_back(record({{"TrackTitle", "Generated"}, {"TrackNumber", "2"}}));
    return album;
}

// N threads doing the same work: batches, single writes, reads, bins and
// matched albums of the same files at once. Interleaved statements inside
// another thread's transaction would fail ("cannot start a transaction
// within a transaction") or double rows.
TEST_F(TrackDbTest, ThreadsDoingTheSameWorkKeepEveryRowOnce) {
    constexpr int kThreads = 6;
    auto db = openDb();
    ASSERT_TRUE(db->isOpen());
    const SQLiteDB::RecordList batch = libraryBatch("/shared", 200);
    const juce::String sharedFile = "/shared/0.mp3";

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                if (db->writeTrackInfo(batch) != SQLiteDB::kDone) ++failures;
                const juce::String file = "/shared/" + juce::String(t * 10 + round) + ".mp3";
                if (db->writeTrackInfo(file, record({{"state", "1"}, {"TrackTitle", "Clean"}})) !=
                    SQLiteDB::kDone)
                    ++failures;
                juce::StringPairArray row;
                const int rc = db->getTrackInfoByFilename(row, file, 0);
                if (rc != SQLiteDB::kRow && rc != SQLiteDB::kDone) ++failures;
                if (db->addProcessingTracks({record({{"Filename", file.toRawUTF8()}})}) !=
                    SQLiteDB::kDone)
                    ++failures;
                // Every thread stores the same album, and one of its own that
                // it removes again in its last round.
                if (db->writeAlbumInfo(matchedAlbum("shared", sharedFile)) != SQLiteDB::kDone)
                    ++failures;
                const juce::String own = "own" + juce::String(t);
                const juce::String ownFile = "/shared/" + juce::String(100 + t) + ".mp3";
                if (db->writeAlbumInfo(matchedAlbum(own, ownFile)) != SQLiteDB::kDone) ++failures;
                if (round == 2 && db->removeMatchedAlbum(own) != SQLiteDB::kDone) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(raw().count("select count(*) from track where Filename like '/shared/%'"), 200);
    EXPECT_EQ(raw().count("select count(*) from track_info where state = 0"), 200);
    EXPECT_EQ(raw().count("select count(*) from track_info where state = 1"), kThreads * 3);
    EXPECT_EQ(raw().count("select count(*) from processing_tracks"), kThreads * 3);
    // Only the shared album is left, once, with its two tracks.
    EXPECT_EQ(raw().column("select matchId from album"), std::vector<std::string>{"shared"});
    EXPECT_EQ(raw().count("select count(*) from album_matches"), 1);
    EXPECT_EQ(raw().count("select count(*) from album_tracks"), 2);
    EXPECT_EQ(raw().count("select count(*) from track where Filename not like '/shared/%'"), 1);
    EXPECT_EQ(raw().count("select count(*) from track_info where state = 2"), 2);
}

}  // namespace
}  // namespace kvtest
