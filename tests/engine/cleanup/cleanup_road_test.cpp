// The clean-up road over the real run manager and the SDK stand-in with its
// catalogue of generated audio: files dropped on the clean-up page are
// identified, shown as albums with their confidence, stored, the unknown
// file ends pending; after a restart the restore brings the albums, the
// pending bin and the unfinished processing bin back.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "engine/cleanup/kivoro_controller_music_id.h"
#include "engine/cleanup/music_id_apply_worker.h"
#include "engine/musicid/music_id_impl.h"
#include "tests/engine/cleanup/cleanup_fakes.h"
#include "tests/engine/cleanup/page_payload.h"
#include "tests/engine/musicid/sdk_harness.h"

namespace {

using kvtest::albumsIn;
using kvtest::identificationLibrary;
using kvtest::trackIdsIn;

std::vector<kvtest::ShownAlbum> shownAlbums(const kvtest::RecordingPage& page) {
    std::vector<kvtest::ShownAlbum> out;
    for (const auto& payload : page.payloadsOf("add"))
        for (const auto& album : albumsIn(payload)) out.push_back(album);
    return out;
}

std::vector<std::string> pendingShown(const kvtest::RecordingPage& page) {
    std::vector<std::string> out;
    for (const auto& payload : page.payloadsOf("add"))
        for (const auto& id : trackIdsIn(payload, "pending")) out.push_back(id);
    return out;
}

// The result timer's ticks on this thread until the run has ended; false
// when it has not after two minutes.
bool tickUntilTheRunEnds(KivoroControllerMusicID& controller) {
    return kvtest::waitFor(
        [&] {
            controller.timerCallback();
            return !controller.isResultTimerRunning();
        },
        std::chrono::seconds(120));
}

TEST(CleanupRoad, DropIdentifyStoreRestartRestore) {
    kvtest::SdkHarness sdk;
    REQUIRE_HARNESS(sdk);
    const std::string dbPath = sdk.home().file("CleanupDB");
    kvtest::RecordingPage page;
    auto services = std::make_unique<kvtest::FakeServices>(dbPath, page);
    juce::StringArray files;
    for (const auto& track : identificationLibrary().files) {
        // Tags as the user's library has them: some wrong, some missing.
        services->importFile(track.path,
                             track.number % 2 ? "Track " + juce::String(track.number) : "",
                             track.album == 1 ? "unknown artist" : "", "");
        files.add(track.path);
    }
    const std::string unknown = identificationLibrary().unknownFile.toStdString();

    std::set<std::string> firstIds;
    {
        KivoroControllerMusicID controller(*services);
        controller.onFilesDropped(files, 0, 0);
        ASSERT_TRUE(kvtest::waitFor([&] { return !controller.isDropRunning(); }));
        const auto names = page.names();
        ASSERT_GE(names.size(), 3u);
        EXPECT_EQ(names[0], "DragDropInProcess");
        EXPECT_EQ(names[1], "filesDropped");
        EXPECT_EQ(trackIdsIn(page.payloadsOf("add").at(0), "processing").size(),
                  static_cast<size_t>(files.size()));
        page.clear();

        ASSERT_TRUE(controller.startMusicID());
        ASSERT_TRUE(tickUntilTheRunEnds(controller));

        const auto albums = shownAlbums(page);
        ASSERT_EQ(albums.size(), 3u);
        for (const auto& album : albums) {
            SCOPED_TRACE(album.albumId);
            EXPECT_EQ(album.bin, "sureResults");
            EXPECT_EQ(album.confidence, 100);
            EXPECT_GT(album.ownTracks, 0);
            firstIds.insert(album.albumId);
        }
        EXPECT_EQ(firstIds, (std::set<std::string>{"1", "2", "3"}));
        EXPECT_EQ(pendingShown(page), std::vector<std::string>{unknown});
        EXPECT_EQ(page.names().back(), "stopClean");
        EXPECT_TRUE(controller.processingBin().empty());

        std::vector<int> ids;
        ASSERT_EQ(services->db->getMatchedAlbumIds(ids), SQLiteDB::kDone);
        ASSERT_EQ(ids.size(), 3u);
        for (int id : ids) {
            MatchedAlbumRecord stored;
            ASSERT_EQ(services->db->getAlbumInfo(id, stored), SQLiteDB::kDone);
            EXPECT_EQ(stored.album["confidence"], "100");
        }

        // Two files dropped again and left in the processing bin when the
        // program ends.
        controller.onFilesDropped({files[0], files[1]}, 0, 0);
        ASSERT_TRUE(kvtest::waitFor([&] { return !controller.isDropRunning(); }));
        ASSERT_EQ(controller.processingBin().size(), 2u);
    }

    // The restart: a new database connection and a new controller.
    services = std::make_unique<kvtest::FakeServices>(dbPath, page);
    services->page = 306;
    page.clear();
    KivoroControllerMusicID controller(*services);
    controller.ApplicationNotify(KivoroControllerMusicID::kRestorePage);
    ASSERT_TRUE(kvtest::waitFor([&] { return !controller.isRestoreRunning(); }));
    ASSERT_TRUE(kvtest::waitFor([&] { return controller.processingBin().size() == 2; }));
    ASSERT_TRUE(kvtest::waitFor([&] { return !controller.isDropRunning(); }));

    std::set<std::string> restoredIds;
    for (const auto& album : shownAlbums(page)) {
        EXPECT_EQ(album.bin, "sureResults");
        EXPECT_EQ(album.confidence, 100);
        restoredIds.insert(album.albumId);
    }
    EXPECT_EQ(restoredIds, firstIds);
    EXPECT_EQ(controller.m_MatchedAlbumList.size(), 3);
    // The restored bin knows the user's tracks by file, as an apply finds them.
    for (int a = 0; a < controller.m_MatchedAlbumList.size(); ++a)
        ASSERT_TRUE(controller.m_MatchedAlbumList.readAt(a, [](const CMusicIDAlbumResult& album) {
            for (int t = 0; t < album.getTrackCount(); ++t) {
                const CMusicIDTrackResult* track = album.getTrack(t);
                if (track && track->getValue("Filename").isNotEmpty()) {
                    EXPECT_EQ(track->getValue("TrackID"), track->getValue("Filename"));
                }
            }
        }));
    EXPECT_EQ(pendingShown(page), std::vector<std::string>{unknown});
    EXPECT_EQ(trackIdsIn(page.payloadsOf("add").back(), "processing"),
              (std::vector<std::string>{files[0].toStdString(), files[1].toStdString()}));
    EXPECT_EQ(page.count("DragDropInProcess"), 0);
    EXPECT_EQ(services->page, 306);
    EXPECT_EQ(controller._nextMatchId(), "4");
}

std::set<std::string> trackIdsOf(const TrackRecordList& records) {
    std::set<std::string> ids;
    for (const auto& record : records) ids.insert(record["TrackID"].toStdString());
    return ids;
}

// The identification cannot be done: the run ends, the page hears of it, no
// album is shown or stored, the files stay in the page's bins, and a run
// after the fault is gone identifies them.
TEST(CleanupRoad, AnIdentificationThatFailsEndsTheRunAndTheNextOneWorks) {
    kvtest::SdkHarness sdk;
    REQUIRE_HARNESS(sdk);
    const juce::String serviceUrl =
        juce::String("file://") + juce::String(identificationLibrary().serviceFolder);
    struct Case {
        const char* name;
        std::function<void()> breakIt;
    };
    const Case cases[] = {
        {"the service cannot be reached",
         [&] { CMusicIDImpl::setServiceUrl(serviceUrl + "/gone"); }},
        {"the SDK fails the identification",
         [&] { sdk.fail("gnsdk_musicidfile_libraryid", GNSDK_TEST_FAIL_ALWAYS); }},
        {"the SDK takes no file",
         [&] { sdk.fail("gnsdk_musicidfile_fileinfo_create", GNSDK_TEST_FAIL_ALWAYS); }},
    };
    kvtest::RecordingPage page;
    kvtest::FakeServices services(sdk.home().file("CleanupDB"), page);
    juce::StringArray files;
    std::set<std::string> paths;
    for (const auto& track : identificationLibrary().files) {
        if (track.album != 0) continue;
        services.importFile(track.path, "", "", "");
        files.add(track.path);
        paths.insert(track.path.toStdString());
    }
    ASSERT_FALSE(files.isEmpty());
    KivoroControllerMusicID controller(services);
    auto dropAndRun = [&] {
        controller.onFilesDropped(files, 0, 0);
        ASSERT_TRUE(kvtest::waitFor([&] { return !controller.isDropRunning(); }));
        ASSERT_EQ(trackIdsOf(controller.processingBin()), paths);
        page.clear();
        ASSERT_TRUE(controller.startMusicID());
        ASSERT_TRUE(tickUntilTheRunEnds(controller));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakIt();
        dropAndRun();
        sdk.clearFailures();
        CMusicIDImpl::setServiceUrl(serviceUrl);

        EXPECT_TRUE(shownAlbums(page).empty());
        EXPECT_EQ(controller.m_MatchedAlbumList.size(), 0);
        std::vector<int> stored;
        ASSERT_EQ(services.db->getMatchedAlbumIds(stored), SQLiteDB::kDone);
        EXPECT_TRUE(stored.empty());
        ASSERT_FALSE(page.names().empty());
        EXPECT_EQ(page.names().back(), "stopClean");
        EXPECT_EQ(page.payloadsOf("stopClean").back(), "{ }");
        EXPECT_EQ(page.count("serviceNotAvailable"), 1);
        // Nothing was looked up, so nothing is "not found": the run's files
        // stay in the processing bin for the next start, on the page and in
        // the database alike; none is lost.
        EXPECT_EQ(trackIdsOf(controller.processingBin()), paths);
        EXPECT_TRUE(controller.runTracks().empty());
        EXPECT_TRUE(controller.pendingBin().empty());
        juce::StringArray pendingRows, processingRows;
        services.db->getProcessingTracks(pendingRows, SQLiteDB::kPendingBin, -1);
        services.db->getProcessingTracks(processingRows, SQLiteDB::kProcessingBin, -1);
        EXPECT_TRUE(pendingRows.isEmpty());
        EXPECT_EQ(processingRows.size(), files.size());
        EXPECT_EQ(sdk.liveThreads(), 0u);
    }

    // With the fault gone the same files are identified.
    dropAndRun();
    const auto albums = shownAlbums(page);
    ASSERT_EQ(albums.size(), 1u);
    EXPECT_EQ(albums[0].bin, "sureResults");
    std::vector<int> stored;
    ASSERT_EQ(services.db->getMatchedAlbumIds(stored), SQLiteDB::kDone);
    EXPECT_EQ(stored.size(), 1u);
    EXPECT_TRUE(controller.processingBin().empty());
}

}  // namespace
