// The apply and undo worker against the stand-in player writing real files:
// what an apply changes in the files, the database, the playlists and on
// the page, what an undo restores, and the failure paths, through each of
// the three ways a track is reached.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "app/utils/kivoro_utils.h"
#include "engine/cleanup/music_id_apply_worker.h"
#include "tests/engine/cleanup/cleanup_world.h"
#include "tests/engine/write_refusals.h"
#include "tests/library/db/raw_sqlite.h"
#include "tests/platform/player/com_thread.h"
#include "tests/platform/player/media_probe.h"
#include "tests/support/damaged_database.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;

const char* const kCover = "http://covers.example/kind-of-blue.jpg";
const std::vector<std::string> kTitles = {"So What", "Freddie Freeloader", "Blue in Green"};

class ApplyWorker : public ::testing::TestWithParam<Reach> {
protected:
    void build(const Reach& reach) {
        world = std::make_unique<CleanupWorld>(reach.version);
        world->preferences["createKivoroPlaylists"] = true;
        world->preferences["tagComments"] = true;
        // Other programs' tags: numbered titles, an unknown artist, a genre
        // in one file only.
        paths.push_back(
            world->addUserFile({"01 track", "mp3", "Track 01", "Unknown Artist", "", 1, "", 0}));
        paths.push_back(world->addUserFile(
            {"02 track", "mp3", "track02", "miles", "kind of blue", 2, "Other", 1998}));
        paths.push_back(
            world->addUserFile({"03 track", "m4a", "Track 03", "Unknown Artist", "", 3, "", 0}));
        for (const auto& p : paths) ASSERT_FALSE(p.empty());
        // The first file has the user's own cover, added in the player.
        ASSERT_TRUE(makeJpeg(world->home.file("own.jpg"), "green"));
        ownCover = readFile(world->home.file("own.jpg"));
        {
            ComThread com;
            auto app = connectToPlayer();
            kv::player::ComPtr<kv::player::IITPlaylist> library;
            kv::player::ComPtr<kv::player::IITTrackCollection> all;
            kv::player::ComPtr<kv::player::IITTrack> first;
            ASSERT_EQ(app->get_LibraryPlaylist(library.put()), kv::player::kS_OK);
            ASSERT_EQ(library->get_Tracks(all.put()), kv::player::kS_OK);
            ASSERT_EQ(all->get_Item(1, first.put()), kv::player::kS_OK);
            ASSERT_EQ(first->AddArtworkFromFile(
                          kv::player::ComText::fromUtf8(world->home.file("own.jpg")), nullptr),
                      kv::player::kS_OK);
        }
        world->import();
        world->makeIndex(reach.indexed);
        controller = std::make_unique<KivoroControllerMusicID>(*world);
        for (const auto& p : paths) {
            before[p] = probeTags(p);
            audio[p] = audioDigest(p);
            ASSERT_FALSE(audio[p].empty());
        }
        ASSERT_TRUE(makeJpeg(world->home.file("served.jpg"), "blue"));
        coverBytes = readFile(world->home.file("served.jpg"));
        world->covers.images[kCover] = coverBytes;
    }

    // The identified album of the three files, shown and stored; its match id.
    std::string matchAlbum(const std::vector<std::string>& files) {
        auto album = identifiedAlbum(
            files, "Kind of Blue", "Miles Davis",
            [](size_t i) { return kTitles[i % kTitles.size()]; }, "Miles Davis");
        const juce::String id = controller->_assignMatchId(*album);
        controller->_dbSaveMatchedAlbum(world->db.get(), *album);
        controller->m_MatchedAlbumList.append(std::move(album));
        return id.toStdString();
    }

    void run(const std::string& kind, const std::string& payload) {
        if (kind == "apply")
            controller->m_ApplyWorker->addApplyRequest(payload);
        else
            controller->m_ApplyWorker->addUndoRequest(payload);
        ASSERT_TRUE(waitIdle(*controller->m_ApplyWorker));
    }

    // The applied values of the file, and those of an earlier clean-up kept
    // while a write is under way, as text.
    std::string appliedRows(const std::string& path) {
        std::string rows;
        for (const int state : {SQLiteDB::kStateApplied, SQLiteDB::kStateAppliedBefore}) {
            juce::StringPairArray row;
            if (world->db->getTrackInfoByFilename(row, juce::String(path), state) == SQLiteDB::kRow)
                rows += std::to_string(state) + ": " + row.getDescription().toStdString() + "\n";
        }
        return rows;
    }
    bool hasAppliedRow(const std::string& path) {
        juce::StringPairArray row;
        return world->db->getTrackInfoByFilename(row, juce::String(path), 1) == SQLiteDB::kRow;
    }
    std::vector<int> storedAlbums() {
        std::vector<int> ids;
        world->db->getMatchedAlbumIds(ids);
        return ids;
    }

    std::unique_ptr<CleanupWorld> world;
    std::unique_ptr<KivoroControllerMusicID> controller;
    std::vector<std::string> paths;
    std::map<std::string, std::map<std::string, std::string>> before;
    std::map<std::string, std::string> audio;
    std::string coverBytes;
    std::string ownCover;
};

TEST_P(ApplyWorker, ApplyWritesTheFilesAndUndoBringsBackEveryValue) {
    build(GetParam());
    const std::string albumId = matchAlbum(paths);
    run("apply", tracksPayload(paths, kCover));

    const auto saved = world->messages("tracksSaved");
    ASSERT_EQ(saved.size(), 3u);
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const PageMessage* report = reportFor(saved, paths[i]);
        ASSERT_NE(report, nullptr);
        EXPECT_FALSE(hasError(*report)) << report->payload;
        EXPECT_NE(report->payload.find("\"albumId\": \"" + albumId + "\""), std::string::npos);
        auto tags = probeTags(paths[i]);
        EXPECT_EQ(tags["title"], kTitles[i]);
        EXPECT_EQ(tags["artist"], "Miles Davis");
        EXPECT_EQ(tags["album_artist"], "Miles Davis");
        EXPECT_EQ(tags["album"], "Kind of Blue");
        EXPECT_EQ(tags["genre"], "Jazz");
        EXPECT_EQ(tags["date"].substr(0, 4), "1959");
        EXPECT_EQ(tags["track"], std::to_string(i + 1) + "/3");
        EXPECT_EQ(tags["composer"], "Miles Davis");
        EXPECT_NE(tags["comment"].find("Cleaned by Kivoro!"), std::string::npos);
        // A track with a cover of its own gets none, whatever the page chose.
        EXPECT_EQ(embeddedCover(paths[i]), i == 0 ? ownCover : coverBytes);
        EXPECT_EQ(audioDigest(paths[i]), audio[paths[i]]) << "the audio was touched";

        juce::StringPairArray row;
        ASSERT_EQ(world->db->getTrackInfoByFilename(row, juce::String(paths[i]), 1),
                  SQLiteDB::kRow);
        EXPECT_EQ(row["TrackTitle"].toStdString(), kTitles[i]);
        EXPECT_EQ(row["Genre_2"], "Jazz");
        EXPECT_EQ(row["TrackCount"], "3");
    }
    EXPECT_EQ(world->covers.requests.load(), 1) << "one download per album and address";
    // The album left the page's bins, the matched bin and the database.
    const auto removes = world->messages("remove");
    ASSERT_EQ(removes.size(), 2u);
    EXPECT_NE(removes[0].payload.find("sureResults"), std::string::npos);
    EXPECT_NE(removes[1].payload.find("prettySureResults"), std::string::npos);
    EXPECT_EQ(controller->m_MatchedAlbumList.size(), 0);
    EXPECT_TRUE(storedAlbums().empty());
    // Filed in a playlist inside the cleaned folder.
    std::int32_t folderId = 0;
    std::uint64_t folderPid = 0;
    for (const auto& playlist : world->home.player().playlists())
        if (playlist.name == "Kivoro: Cleaned")
            folderId = playlist.playlistId, folderPid = playlist.persistentId;
    ASSERT_NE(folderId, 0);
    std::vector<std::string> filed;
    for (const auto& playlist : world->home.player().playlists())
        if (playlist.parentPersistentId == folderPid)
            for (const auto& p : world->home.player().playlistLocations(playlist.playlistId))
                filed.push_back(p);
    std::sort(filed.begin(), filed.end());
    EXPECT_EQ(filed, paths);

    world->clearMessages();
    run("undo", tracksPayload(paths, ""));
    const auto undone = world->messages("remove");
    ASSERT_EQ(undone.size(), 3u);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const PageMessage* report = reportFor(undone, path);
        ASSERT_NE(report, nullptr);
        EXPECT_FALSE(hasError(*report)) << report->payload;
        auto tags = probeTags(path);
        EXPECT_EQ(
            tags.count("comment") ? tags["comment"].find("Cleaned by Kivoro!") : std::string::npos,
            std::string::npos);
        tags.erase("comment");
        auto original = before[path];
        original.erase("comment");
        EXPECT_EQ(tags, original) << "every value as the user had it";
        // Covers stay: the user's own, and the one the apply added where the
        // track had none.
        EXPECT_EQ(embeddedCover(path), path == paths[0] ? ownCover : coverBytes);
        EXPECT_EQ(audioDigest(path), audio[path]);
        EXPECT_TRUE(hasAppliedRow(path)) << "an undo leaves the database alone";
    }
    const auto stored = world->home.player().trackByLocation(paths[1]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "track02");
    EXPECT_EQ(stored->genre, "Other");
    EXPECT_EQ(stored->year, 1998);
    EXPECT_FALSE(stored->composer.has_value());
}

// The tags an undo brings back, without the comment (whose mark comes and
// goes).
std::map<std::string, std::string> tagsWithoutComment(std::map<std::string, std::string> tags) {
    tags.erase("comment");
    return tags;
}

TEST_P(ApplyWorker, AWriteThePlayerRefusesHalfWayIsReportedAndNotStored) {
    build(GetParam());
    struct Case {
        const char* name;
        // A write call the roll-back is refused too, or null.
        const char* rollBackRefused;
    };
    const Case cases[] = {{"roll-back accepted", nullptr},
                          {"roll-back refused too", "IITTrack::put_Artist"}};
    const std::string restoreLine = "unable to restore " + paths[1] + " after a failed write";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        matchAlbum(paths);
        world->clearMessages();
        // The second track's album title is refused after its artist was
        // written, and the player goes on with the other fields, the comment
        // mark and the cover.
        world->home.player().failOnce("IITTrack::put_Album", kv::player::kE_FAIL, 1);
        // Its roll-back makes the third call: after the first track's write
        // and its own refused one.
        if (c.rollBackRefused)
            world->home.player().failOnce(c.rollBackRefused, kv::player::kE_FAIL, 2);
        const int restoreLines = world->home.logCount(restoreLine);
        run("apply", tracksPayload(paths, kCover));
        world->home.player().clearFailures();

        // The page hears what it always heard, whatever came of the roll-back.
        std::vector<std::string> names;
        for (const auto& m : world->allMessages()) names.push_back(m.message);
        EXPECT_EQ(names, (std::vector<std::string>{"tracksSaved", "tracksSaved", "tracksSaved",
                                                   "remove", "remove"}));
        const auto saved = world->messages("tracksSaved");
        ASSERT_EQ(saved.size(), 3u);
        EXPECT_EQ(errorOf(*reportFor(saved, paths[1])), "iTunesSetCurrentMediaInfoError;");
        // Taken back: no applied values are claimed for the refused track. A
        // track the roll-back could not reach may hold part of the refused
        // values: it keeps its undo values and stays offered to undo.
        EXPECT_EQ(hasAppliedRow(paths[1]), c.rollBackRefused != nullptr);
        EXPECT_FALSE(hasError(*reportFor(saved, paths[0])));
        EXPECT_FALSE(hasError(*reportFor(saved, paths[2])));
        EXPECT_TRUE(hasAppliedRow(paths[0]));
        EXPECT_TRUE(hasAppliedRow(paths[2]));
        EXPECT_EQ(probeTags(paths[1])["album"], "kind of blue")
            << "the refused value is not in the file";
        EXPECT_EQ(audioDigest(paths[1]), audio[paths[1]]);
        EXPECT_EQ(controller->m_MatchedAlbumList.size(), 0) << "every requested track was handled";

        if (c.rollBackRefused) {
            EXPECT_EQ(world->home.logCount(restoreLine), restoreLines + 1);
        } else {
            // Every value the write got in is taken back, the comment mark too.
            const auto tags = probeTags(paths[1]);
            EXPECT_EQ(tagsWithoutComment(tags), tagsWithoutComment(before[paths[1]]));
            EXPECT_EQ(tags.count("comment") ? tags.at("comment").find("Cleaned by Kivoro!")
                                            : std::string::npos,
                      std::string::npos);
            EXPECT_EQ(world->home.logCount(restoreLine), restoreLines);
        }
        // The cover the refused write added stays: the player cannot remove
        // artwork.
        EXPECT_TRUE(embeddedCover(paths[1]) == coverBytes);
        // The user's values back for the next case.
        run("undo", tracksPayload(paths, ""));
    }

    // An undo the player refuses says so in every pass.
    matchAlbum(paths);
    run("apply", tracksPayload(paths, kCover));
    world->clearMessages();
    world->home.player().failOnce("IITTrack::put_Name", kv::player::kE_FAIL, 0);
    run("undo", tracksPayload(paths, ""));
    const auto undone = world->messages("remove");
    ASSERT_EQ(undone.size(), 3u);
    int refused = 0;
    for (const auto& m : undone) refused += errorOf(m) == "iTunesSetCurrentMediaInfoError";
    EXPECT_EQ(refused, 1);
}

TEST_P(ApplyWorker, ACoverThatCannotBeDownloadedLeavesTheValuesWritten) {
    const Reach reach = GetParam();
    build(reach);
    for (const std::string address : {"http://covers.example/missing.jpg", "file:///etc/hostname",
                                      "/etc/hostname", "ftp://covers.example/kind-of-blue.jpg"}) {
        SCOPED_TRACE(address);
        world->clearMessages();
        world->covers.requests = 0;
        matchAlbum(paths);
        run("apply", tracksPayload(paths, address));
        const auto saved = world->messages("tracksSaved");
        ASSERT_EQ(saved.size(), 3u);
        const std::string expected =
            std::string(reach.version)[0] == '8' ? "httpGetFailed" : "httpGetFailed;";
        for (const std::string& path : paths) {
            const bool own = path == paths[0];  // needs no cover, fetches none
            EXPECT_EQ(errorOf(*reportFor(saved, path)), own ? "" : expected);
            EXPECT_TRUE(hasAppliedRow(path));
            EXPECT_EQ(probeTags(path)["album"], "Kind of Blue");
            EXPECT_EQ(embeddedCover(path), own ? ownCover : "");
        }
        const bool web = address.rfind("http", 0) == 0;
        EXPECT_EQ(world->covers.requests.load() > 0, web) << "only web addresses are fetched";
    }
}

// Every call through which the player changes a track. Refusing them all
// stands for a player that turns writes down from one moment on (a file
// another program holds, a library on a volume gone read-only).
const char* const kWriteCalls[] = {"IITTrack::put_Name",
                                   "IITTrack::put_Artist",
                                   "IITTrack::put_Album",
                                   "IITTrack::put_Genre",
                                   "IITTrack::put_Composer",
                                   "IITTrack::put_Comment",
                                   "IITTrack::put_Year",
                                   "IITTrack::put_TrackNumber",
                                   "IITTrack::put_TrackCount",
                                   "IITTrack::AddArtworkFromFile",
                                   "IITFileOrCDTrack::put_AlbumArtist"};

// The player refuses every change from the second track on, each with the
// same code: nothing reaches those files. The page hears why, once per
// request; an apply keeps no applied values and no mark of a write under
// way for a track its file got nothing of (nothing to put back, nothing to
// offer to undo), and an undo leaves the applied values stored, as the
// files still hold them.
TEST_P(ApplyWorker, WritesRefusedFromTheSecondTrackOnLeaveThoseFilesAsTheyWere) {
    build(GetParam());
    struct Kind {
        const char* kind;
        const char* report;   // the page message of each track
        const char* refused;  // its error name for a refused write
    };
    const Kind kinds[] = {{"apply", "tracksSaved", "iTunesSetCurrentMediaInfoError;"},
                          {"undo", "remove", "iTunesSetCurrentMediaInfoError"}};
    for (const WriteRefusal& r : kWriteRefusals) {
        for (const Kind& c : kinds) {
            SCOPED_TRACE(std::string(r.name) + ", " + c.kind);
            const bool undo = std::string(c.kind) == "undo";
            matchAlbum(paths);
            // An undo has applied values to take back.
            if (undo) run("apply", tracksPayload(paths, kCover));
            std::map<std::string, std::string> bytes;
            std::map<std::string, std::map<std::string, std::string>> tags;
            for (const auto& p : paths) bytes[p] = readFile(p), tags[p] = probeTags(p);
            std::map<std::string, int> untouchedLines, restoreLines;
            std::map<std::string, std::string> applied;
            for (const auto& p : paths) {
                applied[p] = appliedRows(p);
                untouchedLines[p] = world->home.logCount(p + " is untouched: " + r.said);
                restoreLines[p] = world->home.logCount("unable to restore " + p);
            }
            const int partLines = world->home.logCount("may hold part");
            world->clearMessages();
            world->onSend = [this, &r, report = std::string(c.report)](const PageMessage& m) {
                if (m.message != report) return;
                for (const char* call : kWriteCalls)
                    world->home.player().failAlways(call, kv::player::hresultFrom(r.code));
            };
            run(c.kind, tracksPayload(paths, undo ? "" : kCover));
            world->onSend = nullptr;
            world->home.player().clearFailures();

            const auto reports = world->messages(c.report);
            ASSERT_EQ(reports.size(), 3u);
            // Nothing else but the album leaving the page's bins after an
            // apply, and the cause once.
            std::vector<std::string> names;
            for (const auto& m : world->allMessages()) names.push_back(m.message);
            EXPECT_EQ(names.size(), (undo ? 3u : 5u) + (r.event ? 1u : 0u));
            EXPECT_EQ(std::count(names.begin(), names.end(), "remove"), undo ? 3 : 2);
            for (const char* event : kWriteRefusalEvents)
                EXPECT_EQ(world->messages(event).size(),
                          r.event && std::string(event) == r.event ? 1u : 0u)
                    << event;
            // The first track was written before the player turned writes down.
            EXPECT_FALSE(hasError(*reportFor(reports, paths[0])))
                << reportFor(reports, paths[0])->payload;
            auto first = probeTags(paths[0]);
            if (undo) {
                first.erase("comment");
                auto original = before[paths[0]];
                original.erase("comment");
                EXPECT_EQ(first, original);
            } else {
                EXPECT_EQ(first["title"], kTitles[0]);
                EXPECT_EQ(first["album"], "Kind of Blue");
            }
            EXPECT_TRUE(hasAppliedRow(paths[0]));
            for (size_t i = 1; i < paths.size(); ++i) {
                SCOPED_TRACE(paths[i]);
                EXPECT_EQ(errorOf(*reportFor(reports, paths[i])), c.refused);
                EXPECT_TRUE(readFile(paths[i]) == bytes[paths[i]])
                    << "the refused file was changed";
                EXPECT_EQ(probeTags(paths[i]), tags[paths[i]]);
                // The applied values stay what the file holds: none of the
                // refused write's, nor those of an earlier clean-up kept aside.
                EXPECT_EQ(appliedRows(paths[i]), applied[paths[i]]);
                EXPECT_EQ(world->home.logCount(paths[i] + " is untouched: " + r.said),
                          untouchedLines[paths[i]] + 1);
                EXPECT_EQ(world->home.logCount("unable to restore " + paths[i]),
                          restoreLines[paths[i]])
                    << "nothing to put back";
            }
            EXPECT_EQ(world->home.logCount("may hold part"), partLines);
            juce::StringArray writing;
            ASSERT_EQ(world->db->getUnfinishedTrackWrites(writing), SQLiteDB::kDone);
            EXPECT_EQ(writing.joinIntoString(", "), "") << "marked as being written";
            EXPECT_EQ(controller->m_MatchedAlbumList.size(), 0)
                << "every requested track was handled";
            // The user's values back for the next case.
            if (undo) run("undo", tracksPayload(paths, ""));
        }
    }
}

TEST_P(ApplyWorker, ACoverDownloadThatGoesWrongLeavesNoFileBehindAndTheTagsWritten) {
    const Reach reach = GetParam();
    build(reach);
    const std::string expected =
        std::string(reach.version)[0] == '8' ? "httpGetFailed" : "httpGetFailed;";
    const std::string halfImage = coverBytes.substr(0, coverBytes.size() / 2);
    struct Case {
        const char* name;
        bool cutOff;  // the transfer fails after these bytes; else a success answer
        std::string body;
    };
    const Case cases[] = {
        {"cut off mid-transfer", true, halfImage},
        {"an error page answered as success", false,
         "<html><body><h1>503 Service Unavailable</h1></body></html>"},
        {"an image cut short answered as success", false, halfImage},
    };
    const fs::path folder = KivoroUtils::getAlbumArtFolder();
    auto folderEntries = [&folder] {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            names.insert(entry.path().filename().string());
        return names;
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string address = "http://covers.example/broken-" + std::to_string(++n) + ".jpg";
        (c.cutOff ? world->covers.cutOff : world->covers.images)[address] = c.body;
        ASSERT_EQ(probeTags(paths[1])["album"], "kind of blue") << "the user's values to start";
        const auto entriesBefore = folderEntries();
        matchAlbum(paths);
        world->clearMessages();
        run("apply", tracksPayload(paths, address));
        const auto saved = world->messages("tracksSaved");
        ASSERT_EQ(saved.size(), 3u);
        for (size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(paths[i]);
            const bool own = i == 0;  // has a cover, fetches none
            EXPECT_EQ(errorOf(*reportFor(saved, paths[i])), own ? "" : expected);
            EXPECT_TRUE(hasAppliedRow(paths[i]));
            EXPECT_EQ(probeTags(paths[i])["title"], kTitles[i]);
            EXPECT_EQ(probeTags(paths[i])["album"], "Kind of Blue");
            EXPECT_TRUE(embeddedCover(paths[i]) == (own ? ownCover : ""))
                << "no damaged picture in the user's file";
        }
        EXPECT_EQ(folderEntries(), entriesBefore) << "nothing left in the cover-art folder";
        // The user's values back for the next case.
        run("undo", tracksPayload(paths, ""));
    }
}

TEST_P(ApplyWorker, AFileRemovedBeforeTheApplyIsNotCreatedAgain) {
    build(GetParam());
    matchAlbum(paths);
    const auto nameBefore = world->home.player().trackByLocation(paths[1])->name;
    fs::remove(paths[1]);
    run("apply", tracksPayload(paths, kCover));
    const auto saved = world->messages("tracksSaved");
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_FALSE(fs::exists(paths[1]));
    // The player refuses a write to a track whose file it knew and cannot
    // find: the track is reported failed, left as it was in the player's
    // library, and not offered to undo.
    EXPECT_TRUE(hasError(*reportFor(saved, paths[1])));
    EXPECT_FALSE(hasAppliedRow(paths[1]));
    EXPECT_EQ(world->home.player().trackByLocation(paths[1])->name, nameBefore);
    EXPECT_EQ(world->home.logCount(paths[1] + " is untouched"), 1);
    // The other tracks are applied in full.
    for (size_t i : {size_t(0), size_t(2)}) {
        SCOPED_TRACE(paths[i]);
        EXPECT_FALSE(hasError(*reportFor(saved, paths[i])));
        EXPECT_TRUE(hasAppliedRow(paths[i]));
        EXPECT_EQ(probeTags(paths[i])["title"], kTitles[i]);
        EXPECT_EQ(probeTags(paths[i])["album"], "Kind of Blue");
        EXPECT_EQ(embeddedCover(paths[i]), i == 0 ? ownCover : coverBytes);
    }
    EXPECT_EQ(controller->m_MatchedAlbumList.size(), 0);
}

TEST_P(ApplyWorker, AnAlbumDeniedWhileItIsAppliedIsNotTouchedAfterItGoes) {
    build(GetParam());
    matchAlbum(paths);
    // "onDeny" on the main thread empties the bin after the first report.
    world->onSend = [this](const PageMessage& m) {
        if (m.message == "tracksSaved") controller->m_MatchedAlbumList.clear();
    };
    run("apply", tracksPayload(paths, kCover));
    world->onSend = nullptr;
    const auto saved = world->messages("tracksSaved");
    ASSERT_EQ(saved.size(), 3u);
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(probeTags(paths[i])["title"], kTitles[i]);
}

// The user changes a track in the player after the import. The undo values
// are what the track holds just before the apply writes it: an undo, and
// the roll-back of a refused write, give the user's values back, not the
// imported ones.
TEST_P(ApplyWorker, TheUndoGivesBackWhatTheUserChangedAfterTheImport) {
    build(GetParam());
    struct Case {
        const char* name;
        bool refused;  // the player refuses the write half-way
    };
    for (const Case& c : {Case{"applied, then undone", false}, Case{"refused", true}}) {
        SCOPED_TRACE(c.name);
        CMusicIDTrackResult edit;
        edit.setValue("TrackTitle", juce::String("Freddie (") + c.name + ")");
        edit.setValue("Composer", "The User");
        ASSERT_TRUE(world->home.connect()->SetMediaInfo(juce::String(paths[1]), edit,
                                                        juce::String(), false));
        const auto edited = probeTags(paths[1]);
        ASSERT_EQ(edited.at("title"), edit.getValue("TrackTitle").toStdString());

        matchAlbum(paths);
        if (c.refused) world->home.player().failOnce("IITTrack::put_Album", kv::player::kE_FAIL, 1);
        run("apply", tracksPayload(paths, ""));
        world->home.player().clearFailures();
        if (!c.refused) {
            ASSERT_EQ(probeTags(paths[1]).at("title"), kTitles[1]);
            run("undo", tracksPayload(paths, ""));
        }
        auto now = probeTags(paths[1]);
        EXPECT_EQ(tagsWithoutComment(now), tagsWithoutComment(edited));
        EXPECT_EQ(audioDigest(paths[1]), audio[paths[1]]);
        run("undo", tracksPayload(paths, ""));  // the next case starts from the user's values
    }
}

// A track whose undo values cannot be stored is not written. The page hears
// why for every track, the album stays for another apply, and nothing is
// downloaded for it.
TEST_P(ApplyWorker, ATrackWhoseUndoValuesCannotBeStoredIsNotWritten) {
    const Reach reach = GetParam();
    build(reach);
    matchAlbum(paths);
    RawSqlite raw(world->db->getPath().toStdString());
    raw.mustExec(
        "CREATE TRIGGER refuse BEFORE INSERT ON writing_tracks BEGIN SELECT RAISE(ABORT, "
        "'refused'); END;");
    std::map<std::string, std::string> bytes;
    for (const auto& p : paths) bytes[p] = readFile(p);
    world->clearMessages();
    run("apply", tracksPayload(paths, kCover));

    const std::string expected =
        std::string(reach.version)[0] == '8' ? "databaseNotWritable" : "databaseNotWritable;";
    const auto saved = world->messages("tracksSaved");
    ASSERT_EQ(saved.size(), 3u);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(errorOf(*reportFor(saved, path)), expected);
        EXPECT_TRUE(readFile(path) == bytes[path]) << "the file was written";
        EXPECT_FALSE(hasAppliedRow(path));
    }
    EXPECT_EQ(world->covers.requests.load(), 0);
    EXPECT_TRUE(world->messages("remove").empty()) << "the album stays on the page";
    EXPECT_EQ(controller->m_MatchedAlbumList.size(), 1);
    EXPECT_EQ(storedAlbums().size(), 1u);

    // Once the database takes writes again, the same apply goes through.
    raw.mustExec("DROP TRIGGER refuse;");
    world->clearMessages();
    run("apply", tracksPayload(paths, kCover));
    for (const auto& m : world->messages("tracksSaved")) EXPECT_FALSE(hasError(m)) << m.payload;
    for (const std::string& path : paths) EXPECT_TRUE(hasAppliedRow(path)) << path;
}

// Without an undo record to read (the database is damaged, or could not be
// opened) an undo changes no file, and each track says that the database
// failed, not that the player could not reach it.
TEST_P(ApplyWorker, AnUndoThatCannotReadTheDatabaseSaysSoAndLeavesTheFiles) {
    build(GetParam());
    const std::string database = world->db->getPath().toStdString();
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "damaged tables" : "no database");
        world->db.reset();
        if (opens) {
            ASSERT_TRUE(damageSqliteTables(database));
            world->db = std::make_unique<SQLiteDB>(juce::String(database));
            ASSERT_TRUE(world->db->isOpen());
        }
        world->clearMessages();
        run("undo", tracksPayload(paths, ""));
        const auto undone = world->messages("remove");
        ASSERT_EQ(undone.size(), 3u);
        for (const auto& path : paths) {
            ASSERT_NE(reportFor(undone, path), nullptr) << path;
            EXPECT_EQ(errorOf(*reportFor(undone, path)), "cannotAccessDatabase") << path;
            EXPECT_EQ(probeTags(path), before[path]) << path;
        }
    }
    EXPECT_GE(world->home.logCount("the database cannot be read; "), 6);
}

INSTANTIATE_TEST_SUITE_P(Reaches, ApplyWorker, ::testing::ValuesIn(kReaches),
                         [](const auto& info) { return reachName(info.param); });

class ApplyWorkerQueue : public ApplyWorker {};

TEST_F(ApplyWorkerQueue, AWalkEndsWhenAWaitingTrackIsNotInTheLibrary) {
    build(kReaches[2]);
    const std::string stranger = world->home.file("music/never-added.mp3");
    std::vector<std::string> files = paths;
    files.push_back(stranger);
    matchAlbum(files);
    run("apply", tracksPayload({paths[2], stranger}, ""));
    const auto saved = world->messages("tracksSaved");
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(errorOf(*reportFor(saved, stranger)), "cannotAccessTrack");
    EXPECT_FALSE(hasError(*reportFor(saved, paths[2])));
    // Only two of its tracks were requested; once both were reported the
    // album goes.
    EXPECT_EQ(controller->m_MatchedAlbumList.size(), 0);
}

TEST_F(ApplyWorkerQueue, EveryRequestQueuedIsTakenWhateverTheMomentItArrives) {
    build(kReaches[0]);
    std::mt19937 random(7);
    const int kRequests = 40;
    for (int i = 0; i < kRequests; ++i) {
        controller->m_ApplyWorker->addUndoRequest(juce::String(tracksPayload({paths[i % 3]}, "")));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    }
    ASSERT_TRUE(waitIdle(*controller->m_ApplyWorker));
    EXPECT_EQ(world->messages("remove").size(), static_cast<size_t>(kRequests));
}

TEST_F(ApplyWorkerQueue, ARequestWithoutPlayerTellsThePageAndWaitsForTheNextOne) {
    build(kReaches[0]);
    matchAlbum(paths);
    world->playerConnected = false;
    // The page hears that the player cannot be reached, once per try.
    run("apply", tracksPayload({paths[0]}, ""));
    EXPECT_EQ(world->messages("cannotAccessItunes").size(), 1u);
    run("undo", tracksPayload({paths[0]}, ""));
    EXPECT_EQ(world->messages("cannotAccessItunes").size(), 2u);
    EXPECT_TRUE(world->messages("tracksSaved").empty());
    EXPECT_TRUE(world->messages("remove").empty());
    EXPECT_FALSE(controller->m_ApplyWorker->isBusy());
    EXPECT_EQ(probeTags(paths[0]), before[paths[0]]) << "nothing written";
    world->playerConnected = true;
    world->clearMessages();
    run("undo", tracksPayload({paths[1]}, ""));
    // The queued requests are taken in order: the apply, the two undos.
    std::vector<std::string> order;
    for (const auto& m : world->allMessages())
        for (size_t i : {size_t(0), size_t(1)})
            if (m.payload.find(paths[i]) != std::string::npos)
                order.push_back(m.message + " " + std::to_string(i));
    EXPECT_EQ(order, (std::vector<std::string>{"tracksSaved 0", "remove 0", "remove 1"}));
    EXPECT_TRUE(world->messages("cannotAccessItunes").empty());
}

// A request arrives in the moment the last run's thread has said it is done
// but has not ended, and that thread takes longer than the request waits
// for it (here it is still telling the page that there is no player). The
// request is not lost, and the worker does not stay busy without a thread:
// starts and drops are not refused for good, and the next request runs
// every queued one.
TEST_F(ApplyWorkerQueue, ARequestThatFindsTheLastRunEndingLeavesTheWorkerIdle) {
    build(kReaches[0]);
    world->playerConnected = false;
    juce::WaitableEvent telling, told;
    world->onSend = [&](const PageMessage& m) {
        if (m.message != "cannotAccessItunes" || telling.wait(0)) return;
        telling.signal();
        told.wait(120000);
    };
    controller->m_ApplyWorker->setStartWaitMs(50);
    controller->m_ApplyWorker->addUndoRequest(juce::String(tracksPayload({paths[0]}, "")));
    ASSERT_TRUE(telling.wait(120000));
    controller->m_ApplyWorker->addUndoRequest(juce::String(tracksPayload({paths[1]}, "")));
    told.signal();
    ASSERT_TRUE(waitIdle(*controller->m_ApplyWorker));
    EXPECT_EQ(world->home.logCount("MusicIDApplyWorker::_addRequest: the worker's last run has not "
                                   "ended; the undo request waits for the next one"),
              1);

    world->onSend = nullptr;
    world->playerConnected = true;
    world->clearMessages();
    run("undo", tracksPayload({paths[2]}, ""));
    const auto undone = world->messages("remove");
    ASSERT_EQ(undone.size(), 3u) << "every queued request was taken";
    for (const std::string& path : paths) EXPECT_NE(reportFor(undone, path), nullptr) << path;
}

// The program closes while an apply runs, and the step under way (here the
// report of the first track) takes longer than the bound of the wait: the
// worker is waited for, never killed, and stops before the next track, so
// every file it wrote has its applied values and no other file was touched.
TEST_F(ApplyWorkerQueue, ClosingMidPassStopsAtTheNextTrackAndNeverCutsAStep) {
    build(kReaches[0]);
    matchAlbum(paths);
    juce::WaitableEvent firstReported(true);
    std::atomic<bool> stepEnded{false};
    const std::string waitedPast =
        "MusicIDApplyWorker::~MusicIDApplyWorker: thread MusicIDApplyWorker did not stop in time "
        "(100 ms)";
    world->onSend = [&](const PageMessage& m) {
        if (m.message != "tracksSaved" || firstReported.wait(0)) return;
        firstReported.signal();
        // The step goes on until the bound below has passed.
        for (int i = 0; i < 12000 && world->home.logCount(waitedPast) == 0; ++i)
            juce::Thread::sleep(5);
        stepEnded = true;
    };
    controller->m_ApplyWorker->setStopWaitMs(100);
    controller->m_ApplyWorker->addApplyRequest(juce::String(tracksPayload(paths, "")));
    ASSERT_TRUE(firstReported.wait(120000));
    controller.reset();  // as the window's deletion at shutdown does

    EXPECT_TRUE(stepEnded) << "the step under way was cut";
    EXPECT_EQ(world->home.logCount(waitedPast), 1);
    const auto saved = world->messages("tracksSaved");
    ASSERT_EQ(saved.size(), 1u) << "no track after the stop";
    // The undo rows of the tracks stored with the written one, and the
    // marks of all, went back or away.
    juce::StringArray unfinished;
    ASSERT_EQ(world->db->getUnfinishedTrackWrites(unfinished), SQLiteDB::kDone);
    EXPECT_TRUE(unfinished.isEmpty()) << unfinished.joinIntoString(", ");
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const bool reported = reportFor(saved, path) != nullptr;
        EXPECT_EQ(hasAppliedRow(path), reported);
        if (!reported) {
            EXPECT_EQ(probeTags(path), before[path]) << "untouched";
        }
        EXPECT_EQ(audioDigest(path), audio[path]);
    }
    // Only the track the apply reached is filed as cleaned.
    std::vector<std::string> filed;
    for (const auto& playlist : world->home.player().playlists())
        if (playlist.parentPersistentId != 0)
            for (const auto& p : world->home.player().playlistLocations(playlist.playlistId))
                filed.push_back(p);
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_NE(reportFor(saved, filed[0]), nullptr);
}

}  // namespace
}  // namespace kvtest
