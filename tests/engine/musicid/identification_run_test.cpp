// Identification runs end to end through the SDK stand-in: real audio
// decoded by the readers, fingerprinted, matched, converted, scored,
// normalised and collected; then runs cancelled half-way and runs in which
// one SDK call fails.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "engine/musicid/music_id_list.h"
#include "engine/musicid/music_id_result_mgr.h"
#include "engine/results/music_id_album_result.h"
#include "tests/engine/musicid/sdk_harness.h"

namespace {

using kvtest::identificationLibrary;
using kvtest::kAllRewrites;
using kvtest::SdkHarness;
using kvtest::userFile;

// Every library file in listing order, the unknown file included.
juce::StringArray allFiles() {
    juce::StringArray paths;
    for (const auto& file : identificationLibrary().files) paths.add(file.path);
    return paths;
}

// Linear search by AlbumTitle; nullptr if no result has it. Titles are compared after the
// rewrites, such as "Night Drive (Volume 2)" for the catalogue's "Night Drive Vol. 2".
const CMusicIDAlbumResult* albumTitled(const CMusicIDResultMgr& manager,
                                       const juce::String& title) {
    for (int i = 0; i < manager.getResultCount(); ++i)
        if (manager.getResult(i)->getValue("AlbumTitle") == title) return manager.getResult(i);
    return nullptr;
}

struct ExpectedAlbum {
    const char* title;   // after the rewrites
    const char* artist;  // after the rewrites
    int album;
    int tracks;
    int mine;        // tracks 1..mine are the user's
    int fuzzyTrack;  // 0 for none
    int confidence;
    int level;
};

TEST(IdentificationRun, IdentifiesTheLibraryIntoAlbums) {
    SdkHarness sdk;
    REQUIRE_HARNESS(sdk);
    {
        CMusicIDResultMgr manager;
        CMusicIDList files(allFiles());
        ASSERT_TRUE(manager.StartMusicID(files, kAllRewrites, "client-1", "tag-1", "en"));
        ASSERT_TRUE(kvtest::waitUntilIdle(manager));
        // The unknown file matches nothing, so the three albums are the only results.
        ASSERT_EQ(manager.getResultCount(), 3);

        const ExpectedAlbum expected[] = {
            // 6 of 8 exact: 37 + 50
            {"Blue Rooms", "The Lanterns", 0, 8, 6, 0, 87, 2},
            // all 7 exact, one of them cut short, two with wrong tags
            {"Night Drive (Volume 2)", "Kite and Stone", 1, 7, 7, 0, 110, 2},
            // 4 exact and one found by its tags: 40 + 40 - 2 - 2 + 10
            {"Quiet Fields", "Nova", 2, 5, 5, 5, 86, 2},
        };
        for (const ExpectedAlbum& e : expected) {
            SCOPED_TRACE(e.title);
            const CMusicIDAlbumResult* album = albumTitled(manager, e.title);
            ASSERT_NE(album, nullptr);
            EXPECT_EQ(album->getValue("AlbumArtist"), e.artist);
            EXPECT_EQ(album->getValue("TrackCount"), juce::String(e.tracks));
            EXPECT_EQ(album->getValue("Genre_1").isNotEmpty(), true);
            EXPECT_EQ(album->getValue("Year"), juce::String(1999 + e.album));
            ASSERT_EQ(album->getTrackCount(), e.tracks);
            // Every catalogue track is checked, including those the user does not have.
            for (int n = 1; n <= e.tracks; ++n) {
                SCOPED_TRACE(n);
                const CMusicIDTrackResult* track = album->getTrack(n - 1);
                ASSERT_NE(track, nullptr);
                EXPECT_EQ(track->getValue("TrackNumber"), juce::String(n));
                EXPECT_EQ(track->getValue("AlbumArtist"), e.artist);
                EXPECT_EQ(track->getValue("AlbumTitle"), e.title);
                // With mine 6, album 0's tracks 7 and 8 are extras with an empty Filename.
                if (n <= e.mine) {
                    EXPECT_FALSE(track->isExtra());
                    EXPECT_EQ(track->getValue("Filename"), userFile(e.album, n));
                    // fuzzyTrack is 5 only for album 2, the track found by its tags; 0 never
                    // equals n, so every other track must be exact.
                    EXPECT_EQ(track->getMatchType(),
                              n == e.fuzzyTrack ? KIVORO_MATCH_FUZZY : KIVORO_MATCH_EXACT);
                } else {
                    EXPECT_TRUE(track->isExtra());
                    EXPECT_EQ(track->getValue("Filename"), "");
                }
            }
            EXPECT_EQ(album->getConfidence(), e.confidence);
            EXPECT_EQ(album->getLevel(), e.level);
        }
        const std::string unknown = identificationLibrary().unknownFile.toStdString();
        // The unknown file gives exactly one NoMatch line, and the next check allows no NoMatch
        // for any other file.
        EXPECT_EQ(
            sdk.home().logCount("CMusicIDResultMgr::NoMatch: no match for \"" + unknown + "\""), 1);
        EXPECT_EQ(sdk.home().logCount("CMusicIDResultMgr::NoMatch:"), 1);
        EXPECT_EQ(sdk.home().logCount("Postprocessor::Completed: entry point: succeeded: yes, "
                                      "aborted: no"),
                  1);
        EXPECT_EQ(sdk.liveHandles("gnsdk_musicidfile_query"), 0u);  // released by the last poll
        EXPECT_EQ(sdk.liveThreads(), 0u);

        // The results stay until cleared.
        EXPECT_FALSE(manager.IsMusicIDRunning());
        EXPECT_EQ(manager.getResultCount(), 3);
        manager.clearResults();
        EXPECT_EQ(manager.getResultCount(), 0);
        // After clearResults an index past the end must give nullptr.
        EXPECT_EQ(manager.getResult(0), nullptr);
    }
    // Checked after the block, once the manager is destroyed, so all handles must be gone.
    EXPECT_EQ(sdk.liveHandles(), 0u);
    EXPECT_EQ(sdk.liveThreads(), 0u);
}

TEST(IdentificationRun, SecondRunOnTheSameManagerStartsAfresh) {
    SdkHarness sdk;
    REQUIRE_HARNESS(sdk);
    CMusicIDResultMgr manager;
    // Only the difference is checked, so calls made before the runs do not count.
    const unsigned registeredBefore = sdk.callCount("gnsdk_sdkmanager_user_register_new");
    for (int run = 0; run < 2; ++run) {
        CMusicIDList files;
        files.add(userFile(0, 1));
        files.add(userFile(0, 4));
        // Two files of album 0, rewrites 0 and language "fr": both belong to one album, so one
        // result per run.
        ASSERT_TRUE(manager.StartMusicID(files, 0, "client-1", "tag-1", "fr"));
        ASSERT_TRUE(kvtest::waitUntilIdle(manager));
        ASSERT_EQ(manager.getResultCount(), 1);
        EXPECT_EQ(manager.getResult(0)->getTrackByNumber(4)->getValue("Filename"), userFile(0, 4));
        manager.clearResults();
    }
    // The user registered on the first run is read back, not registered again.
    EXPECT_EQ(sdk.callCount("gnsdk_sdkmanager_user_register_new") - registeredBefore, 1u);
    // Only the second run finds the engine already initialized.
    EXPECT_EQ(sdk.home().logCount("CMusicIDImpl::Initialize: already initialized"), 1);
}

// Observes the run's progress so a test can stop it half-way.
class ObservedManager : public CMusicIDResultMgr {
public:
    void Status(const juce::String& file, int userValue, int status, int number, int count,
                bool& stop) override {
        // The base handling runs first so the manager's own bookkeeping is unchanged.
        CMusicIDResultMgr::Status(file, userValue, status, number, count, stop);
        if (status == kProcessingBegin) ++begun;
    }
    // Atomic because the run goes on after StartMusicID returns while the test thread reads the
    // count.
    std::atomic<int> begun{0};
};

TEST(IdentificationRun, StopHalfWayEndsCleanly) {
    SdkHarness sdk;
    REQUIRE_HARNESS(sdk);
    {
        ObservedManager manager;
        CMusicIDList files(allFiles());
        ASSERT_TRUE(manager.StartMusicID(files, kAllRewrites, "client-1", "tag-1", "en"));
        // Stops only once three files have begun, so the stop lands mid-run.
        ASSERT_TRUE(kvtest::waitFor([&] { return manager.begun.load() >= 3; }));
        EXPECT_TRUE(manager.StopMusicID());
        EXPECT_FALSE(manager.IsMusicIDRunning());
        EXPECT_EQ(sdk.liveHandles("gnsdk_musicidfile_query"), 0u);
        EXPECT_EQ(sdk.liveHandles("gnsdk_musicidfile_fileinfo"), 0u);
        EXPECT_EQ(sdk.liveThreads(), 0u);
        const int begunAtStop = manager.begun.load();
        // The library has 19 files (6 + 7 + 5 + 1 unknown), so a stop half-way begins fewer.
        EXPECT_LT(begunAtStop, static_cast<int>(identificationLibrary().files.size()));

        // A new run after the stop works.
        CMusicIDList one;
        one.add(userFile(2, 1));
        // Cleared first so the single-file run's one result is counted alone.
        manager.clearResults();
        ASSERT_TRUE(manager.StartMusicID(one, kAllRewrites, "client-1", "tag-1", "en"));
        ASSERT_TRUE(kvtest::waitUntilIdle(manager));
        EXPECT_EQ(manager.getResultCount(), 1);
    }
    EXPECT_EQ(sdk.liveHandles(), 0u);
    EXPECT_EQ(sdk.liveThreads(), 0u);
}

// Every SDK call the engine makes, each made to fail once in its own run:
// the run either fails to start or ends, and nothing is left behind.
class FailingCall : public ::testing::TestWithParam<const char*> {};

TEST_P(FailingCall, RunEndsCleanly) {
    SdkHarness sdk;
    REQUIRE_HARNESS(sdk);
    // A baseline, since the harness may hold handles before the run.
    const unsigned handlesBefore = sdk.liveHandles();
    ASSERT_EQ(sdk.liveThreads(), 0u);
    // A release the SDK refuses leaves that one handle (a query's until the
    // shutdown retries it); nothing else may stay.
    const std::string call = GetParam();
    // "gnsdk_sdkmanager_gdo_release" ends in the 8 characters "_release";
    // "gnsdk_musicidfile_shutdown" does not.
    const bool refusedRelease = call.size() > 8 && call.substr(call.size() - 8) == "_release";
    {
        CMusicIDResultMgr manager;
        CMusicIDList files;
        files.add(userFile(0, 1));  // exact, right tags
        files.add(userFile(2, 5));  // by tags
        files.add(identificationLibrary().unknownFile);
        sdk.fail(GetParam(), GNSDK_TEST_FAIL_ONCE);
        // The result is ignored: a failing setup call may keep the run from starting, and the wait
        // below covers both outcomes.
        manager.StartMusicID(files, kAllRewrites, "client-1", "tag-1", "en");
        ASSERT_TRUE(kvtest::waitUntilIdle(manager, std::chrono::seconds(60)));
        EXPECT_FALSE(manager.IsMusicIDRunning());
        sdk.clearFailures();
        manager.clearResults();

        // The manager is still usable: a clean run afterwards.
        CMusicIDList again;
        again.add(userFile(0, 2));
        // The follow-up run is waited on only if it started.
        if (manager.StartMusicID(again, kAllRewrites, "client-1", "tag-1", "en")) {
            ASSERT_TRUE(kvtest::waitUntilIdle(manager));
        }
        // Skipped for this call, whose refused query handle is still live here.
        if (call != "gnsdk_musicidfile_query_release") {
            EXPECT_EQ(sdk.liveHandles("gnsdk_musicidfile_query"), 0u);
            EXPECT_EQ(sdk.liveThreads(), 0u);
        }
    }
    // At most one handle above the baseline, and only for a refused release.
    EXPECT_LE(sdk.liveHandles(), handlesBefore + (refusedRelease ? 1u : 0u));
    EXPECT_EQ(sdk.liveThreads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    EverySdkCall, FailingCall,
    ::testing::Values(
        "gnsdk_sdkmanager_initialize", "gnsdk_sdkmanager_logging_enable",
        "gnsdk_sdkmanager_client_create", "gnsdk_sdkmanager_client_option_set",
        "gnsdk_sdkmanager_user_register_new", "gnsdk_sdkmanager_user_serialize",
        "gnsdk_sdkmanager_list_retrieve", "gnsdk_sdkmanager_list_get_display_string_by_gdo",
        "gnsdk_sdkmanager_gdo_get_context", "gnsdk_sdkmanager_gdo_child_count",
        "gnsdk_sdkmanager_gdo_child_get", "gnsdk_sdkmanager_gdo_value_get",
        "gnsdk_sdkmanager_gdo_release", "gnsdk_musicidfile_initialize",
        "gnsdk_musicidfile_handle_create", "gnsdk_musicidfile_query_option_set",
        "gnsdk_musicidfile_fileinfo_create", "gnsdk_musicidfile_query_fileinfo_get_by_filepath",
        "gnsdk_musicidfile_fileinfo_metadata_set", "gnsdk_musicidfile_fileinfo_metadata_get",
        "gnsdk_musicidfile_fileinfo_userdata_set", "gnsdk_musicidfile_fileinfo_userdata_get",
        "gnsdk_musicidfile_fileinfo_fingerprint_begin",
        "gnsdk_musicidfile_fileinfo_fingerprint_write",
        "gnsdk_musicidfile_fileinfo_fingerprint_end", "gnsdk_musicidfile_libraryid",
        "gnsdk_musicidfile_query_wait_for_complete", "gnsdk_musicidfile_query_release",
        "gnsdk_sdkmanager_list_release", "gnsdk_sdkmanager_user_release",
        "gnsdk_sdkmanager_client_release", "gnsdk_musicidfile_shutdown",
        "gnsdk_sdkmanager_shutdown"),
    [](const ::testing::TestParamInfo<const char*>& info) {
        std::string name = info.param;
        // "gnsdk_sdkmanager_initialize" becomes "sdkmanager_initialize".
        return name.substr(6);  // without "gnsdk_"
    });

}  // namespace
