// The SDK bridge and the run manager around the edges: failed starts and
// polls, stops at awkward moments, calls without an initialised SDK, the
// user registration file and the language table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/musicid/gracenote_controls.h"
#include "engine/musicid/music_id_impl.h"
#include "engine/musicid/music_id_list.h"
#include "engine/musicid/music_id_result_mgr.h"
#include "engine/results/music_id_album_result.h"
#include "tests/engine/musicid/sdk_harness.h"

namespace {

using kvtest::identificationLibrary;
using kvtest::kAllRewrites;
using kvtest::SdkHarness;
using kvtest::userFile;

// A start whose libraryid call fails once must free the query and every file entry it made. The
// second start on the same manager then yields exactly one album, the one for its own file, which
// shows that nothing from the first list was carried over.
TEST(RunManager, FailedStartReleasesItsQuerySoTheNextRunHasOnlyItsOwnFiles) {
    SdkHarness sdk;
    REQUIRE_HARNESS(sdk);
    CMusicIDResultMgr manager;
    CMusicIDList first;
    first.add(userFile(0, 1));
    sdk.fail("gnsdk_musicidfile_libraryid", GNSDK_TEST_FAIL_ONCE);
    EXPECT_FALSE(manager.StartMusicID(first, 0, "client-1", "tag-1", "en"));
    EXPECT_FALSE(manager.IsMusicIDRunning());
    EXPECT_EQ(sdk.liveHandles("gnsdk_musicidfile_query"), 0u);
    EXPECT_EQ(sdk.liveHandles("gnsdk_musicidfile_fileinfo"), 0u);

    CMusicIDList second;
    second.add(userFile(1, 4));
    ASSERT_TRUE(manager.StartMusicID(second, 0, "client-1", "tag-1", "en"));
    ASSERT_TRUE(kvtest::waitUntilIdle(manager));
    ASSERT_EQ(manager.getResultCount(), 1);
    EXPECT_EQ(manager.getResult(0)->getValue("AlbumTitle"), "Night Drive Vol. 2");
}

TEST(RunManager, FileThatCannotBeAddedFailsTheStartAndLeavesNoQuery) {
    SdkHarness sdk;
    REQUIRE_HARNESS(sdk);
    CMusicIDResultMgr manager;
    CMusicIDList files;
    files.add(userFile(0, 1));
    files.add(userFile(0, 1));  // the same path twice: the SDK refuses the second
    // The whole start fails, not only the duplicate. The query built for the first file is freed,
    // and one error line is logged, for the refused file.
    EXPECT_FALSE(manager.StartMusicID(files, 0, "client-1", "tag-1", "en"));
    EXPECT_FALSE(manager.IsMusicIDRunning());
    EXPECT_EQ(sdk.liveHandles("gnsdk_musicidfile_query"), 0u);
    EXPECT_EQ(sdk.home().logCount("musicid SetIdentifyFile error for"), 1);
}

TEST(RunManager, FailedPollDoesNotLeaveTheRunMarkedRunning) {
    SdkHarness sdk;
    REQUIRE_HARNESS(sdk);
    CMusicIDResultMgr manager;
    CMusicIDList files;
    files.add(userFile(0, 1));
    ASSERT_TRUE(manager.StartMusicID(files, 0, "client-1", "tag-1", "en"));
    // Let the run deliver everything, then make the poll that would find it over fail.
    ASSERT_TRUE(kvtest::waitFor([&] { return manager.getResultCount() == 1; }));
    // Every wait-for-complete call fails once the results are in. This checks that
    // IsMusicIDRunning still reports the run as over, so waitUntilIdle returns instead of
    // spinning.
    sdk.fail("gnsdk_musicidfile_query_wait_for_complete", GNSDK_TEST_FAIL_ALWAYS);
    ASSERT_TRUE(kvtest::waitUntilIdle(manager));
    // Cleared before the next start so that its own polls can succeed.
    sdk.clearFailures();
    EXPECT_EQ(sdk.liveHandles("gnsdk_musicidfile_query"), 0u);

    // The next run really runs instead of being taken for the old one.
    manager.clearResults();
    CMusicIDList next;
    next.add(userFile(2, 2));
    ASSERT_TRUE(manager.StartMusicID(next, 0, "client-1", "tag-1", "en"));
    ASSERT_TRUE(kvtest::waitUntilIdle(manager));
    ASSERT_EQ(manager.getResultCount(), 1);
    EXPECT_EQ(manager.getResult(0)->getValue("AlbumTitle"), "Quiet Fields");
    // No "already running" line means the new start was not refused as a repeat of the run whose
    // poll failed.
    EXPECT_EQ(sdk.home().logCount("library ID already running"), 0);
}

TEST(RunManager, StopWhileFilesAreBeingAddedIsNoticedBeforeTheNextFile) {
    SdkHarness sdk;
    REQUIRE_HARNESS(sdk);
    CMusicIDResultMgr manager;
    CMusicIDList files;
    constexpr int kFiles = 20000;  // adding reads no file, so these need not exist
    for (int i = 0; i < kFiles; ++i) files.add("/nowhere/track " + juce::String(i) + ".mp3");
    // Baselines, so that only the calls made by this test's start are counted.
    const unsigned createdBefore = sdk.callCount("gnsdk_musicidfile_fileinfo_create");
    const unsigned runsBefore = sdk.callCount("gnsdk_musicidfile_libraryid");

    // -1 marks that StartMusicID has not yet returned; 1 or 0 then records its result.
    std::atomic<int> started{-1};
    std::thread starter(
        [&] { started = manager.StartMusicID(files, 0, "client-1", "tag-1", "en") ? 1 : 0; });
    ASSERT_TRUE(kvtest::waitFor(
        [&] { return sdk.callCount("gnsdk_musicidfile_fileinfo_create") - createdBefore >= 20; }));
    EXPECT_TRUE(manager.StopMusicID());
    starter.join();
    // The start itself still reports success. The stop shows up in the single log line and in the
    // counts below.
    EXPECT_EQ(started.load(), 1);
    // Fewer entries than files means the loop checked for the stop between files and left early.
    EXPECT_LT(sdk.callCount("gnsdk_musicidfile_fileinfo_create") - createdBefore,
              static_cast<unsigned>(kFiles));
    EXPECT_EQ(sdk.callCount("gnsdk_musicidfile_libraryid"), runsBefore);  // never started
    EXPECT_EQ(sdk.home().logCount("musicid stopped by another thread."), 1);
    EXPECT_FALSE(manager.IsMusicIDRunning());
    EXPECT_EQ(sdk.liveHandles("gnsdk_musicidfile_query"), 0u);
    EXPECT_EQ(sdk.liveHandles("gnsdk_musicidfile_fileinfo"), 0u);
    EXPECT_EQ(manager.getResultCount(), 0);
}

// Sees the end of each run.
class EndObserver : public CMusicIDResultMgr {
public:
    void PostprocessingComplete(bool succeeded, bool aborted) override {
        // The base handler runs first, so its end-of-run handling is done before the test can see
        // ended rise.
        CMusicIDResultMgr::PostprocessingComplete(succeeded, aborted);
        ++ended;
    }
    std::atomic<int> ended{0};
};

TEST(RunManager, StartRightAfterARunEndedButBeforeItWasPolledRunsTheNewFiles) {
    SdkHarness sdk;
    REQUIRE_HARNESS(sdk);
    EndObserver manager;
    CMusicIDList first;
    first.add(userFile(0, 1));
    ASSERT_TRUE(manager.StartMusicID(first, 0, "client-1", "tag-1", "en"));
    // Waits on the end callback alone, so the first run is over but the manager has not yet been
    // asked about it.
    ASSERT_TRUE(kvtest::waitFor([&] { return manager.ended.load() == 1; }));
    manager.clearResults();

    CMusicIDList second;  // no IsMusicIDRunning poll in between
    second.add(userFile(2, 3));
    ASSERT_TRUE(manager.StartMusicID(second, 0, "client-1", "tag-1", "en"));
    ASSERT_TRUE(kvtest::waitUntilIdle(manager));
    // ended reaching 2 shows that the second start began its own run instead of being matched to
    // the first run's end.
    EXPECT_EQ(manager.ended.load(), 2);
    ASSERT_EQ(manager.getResultCount(), 1);
    EXPECT_EQ(manager.getResult(0)->getValue("AlbumTitle"), "Quiet Fields");
    EXPECT_EQ(manager.getResult(0)->getTrackByNumber(1)->isExtra(), true);  // only track 3 is ours
    EXPECT_EQ(manager.getResult(0)->getTrackByNumber(3)->getValue("Filename"), userFile(2, 3));
}

// An empty list still starts. StartMusicID returns true, the run ends with no results, and its
// query is released.
TEST(RunManager, EmptyListRunsAnEmptyQuery) {
    SdkHarness sdk;
    REQUIRE_HARNESS(sdk);
    CMusicIDResultMgr manager;
    CMusicIDList none;
    ASSERT_TRUE(manager.StartMusicID(none, 0, "client-1", "tag-1", "en"));
    ASSERT_TRUE(kvtest::waitUntilIdle(manager));
    EXPECT_EQ(manager.getResultCount(), 0);
    EXPECT_EQ(sdk.liveHandles("gnsdk_musicidfile_query"), 0u);
}

// With no run started, polling and stopping make no SDK wait call, and Stop reports success with
// nothing to stop. An index into the empty results gives null.
TEST(RunManager, PollBeforeAnyStartTouchesNoSdk) {
    SdkHarness sdk;
    REQUIRE_HARNESS(sdk);
    const unsigned polls = sdk.callCount("gnsdk_musicidfile_query_wait_for_complete");
    CMusicIDResultMgr manager;
    EXPECT_FALSE(manager.IsMusicIDRunning());
    EXPECT_TRUE(manager.StopMusicID());
    EXPECT_EQ(sdk.callCount("gnsdk_musicidfile_query_wait_for_complete"), polls);
    EXPECT_EQ(manager.getResult(0), nullptr);
}

// No SDK is involved here. Four threads feed ResultSet directly while the main thread keeps
// reading.
TEST(RunManager, ResultsArriveFromFourThreadsWhileTheMainThreadReads) {
    kvtest::EngineHome home;
    CMusicIDResultMgr manager;
    constexpr int kThreads = 4;
    constexpr int kEach = 100;
    std::vector<std::thread> deliverers;
    for (int t = 0; t < kThreads; ++t)
        deliverers.emplace_back([&manager, t] {
            for (int i = 0; i < kEach; ++i) {
                auto* album = new CMusicIDAlbumResult;
                album->setValue("AlbumTitle", juce::String(t) + "/" + juce::String(i));
                bool stop = false;
                manager.ResultSet(album, stop);
            }
        });
    // Every index below the current count must already hold a result, so the count never gets
    // ahead of what was stored.
    while (manager.getResultCount() < kThreads * kEach) {
        for (int i = 0; i < manager.getResultCount(); ++i) ASSERT_NE(manager.getResult(i), nullptr);
    }
    for (std::thread& deliverer : deliverers) deliverer.join();
    ASSERT_EQ(manager.getResultCount(), kThreads * kEach);
    // Index 400 is one past the last result and gives null.
    EXPECT_EQ(manager.getResult(kThreads * kEach), nullptr);
    juce::StringArray titles;
    for (int i = 0; i < manager.getResultCount(); ++i)
        titles.add(manager.getResult(i)->getValue("AlbumTitle"));
    // Titles are "thread/index" and so unique by construction. Having 400 distinct titles after
    // removing duplicates means no result was lost or stored twice.
    titles.removeDuplicates(false);
    EXPECT_EQ(titles.size(), kThreads * kEach);
    manager.clearResults();
    EXPECT_EQ(manager.getResultCount(), 0);
}

TEST(RunManager, LanguageTable) {
    CMusicIDResultMgr manager;
    const struct {
        const char* language;
        int index;
        const char* code;
    } cases[] = {{"en", 0, "eng"},    {"fr", 1, "fre"},    {"es", 2, "spa"},    {"de", 3, "ger"},
                 {"it", 4, "ita"},    {"ko", 5, "kor"},    {"ja", 6, "jpn"},    {"zh", 7, "qtb"},
                 {"zh-cn", 7, "qtb"}, {"zh-ch", 7, "qtb"}, {"zh-sg", 7, "qtb"}, {"zh-tw", 8, "qtd"},
                 {"zh-hk", 8, "qtd"}, {"th", 9, "tha"},    {"ru", 10, "rus"},   {"pt", 11, "por"},
                 {"nl", 12, "dut"},   {"en-us", 0, "eng"}, {"EN", 0, "eng"},    {"", 0, "eng"}};
    // A regional form falls back to its language (en-us gives 0) and case is ignored (EN gives 0).
    // Chinese forms split between index 7 and index 8.
    for (const auto& c : cases) {
        EXPECT_EQ(manager.languageIndex(c.language), c.index) << c.language;
        // The index is also passed to get_gnsdk_language, so each row checks both lookups
        // together.
        EXPECT_STREQ(get_gnsdk_language(manager.languageIndex(c.language)), c.code) << c.language;
    }
}

TEST(Bridge, UnknownLanguageIndexAsksForEnglish) {
    kvtest::EngineHome home;
    // 13 is one past the last index in the table above and -1 is below it. Both fall back to
    // English and log one line each.
    EXPECT_STREQ(get_gnsdk_language(13), "eng");
    EXPECT_STREQ(get_gnsdk_language(-1), "eng");
    EXPECT_EQ(home.logCount("get_gnsdk_language: unknown language 13"), 1);
    EXPECT_EQ(home.logCount("get_gnsdk_language: unknown language -1"), 1);
    EXPECT_STREQ(get_gnsdk_region(), "list_region_us");
}

// Records the callbacks of a run; the first status blocks for a while so a
// stop can arrive while the SDK's thread is inside a callback.
class SlowReceiver : public CMusicIDResultCallbacks {
public:
    void Start(bool&) override {}
    void Status(const juce::String&, int, int, int, int, bool&) override {
        // inside stays true for the 300 ms that the first call sleeps. This gives the test a
        // window in which the SDK's thread is known to be inside a callback.
        inside = true;
        ++calls;
        if (calls == 1) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        inside = false;
    }
    void ResultSet(CMusicIDAlbumResult* album, bool&) override {
        // Frees each album it is handed, since only the count matters here.
        delete album;
        ++calls;
    }
    void NoMatch(const juce::String&, int) override { ++calls; }
    // Not counted in calls; it only records whether the run was aborted.
    void Completed(bool, bool aborted) override { completedAborted = aborted; }
    void PostprocessingComplete(bool, bool) override { ++calls; }
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    std::atomic<bool> completedAborted{false};
};

TEST(Bridge, StopWhileTheSdkThreadIsInACallbackWaitsForItToLeave) {
    SdkHarness sdk;
    REQUIRE_HARNESS(sdk);
    {
        SlowReceiver receiver;
        CMusicIDImpl bridge;
        ASSERT_TRUE(bridge.Initialize(&receiver, "client-1", "tag-1", 0));
        for (int n = 1; n <= 3; ++n) ASSERT_EQ(bridge.SetIdentifyFile(userFile(0, n)), 1);
        ASSERT_TRUE(bridge.StartIdentification(0));
        // The stop is issued while the first Status call is still sleeping.
        ASSERT_TRUE(kvtest::waitFor([&] { return receiver.inside.load(); }));
        ASSERT_TRUE(bridge.StopIdentification());
        // inside is already false, so StopIdentification returned only after the callback had
        // left.
        EXPECT_FALSE(receiver.inside.load());
        const int callsAtStop = receiver.calls.load();
        // The 200 ms wait gives any late callback time to show up in calls.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(receiver.calls.load(), callsAtStop);  // nothing after the stop
        EXPECT_EQ(sdk.liveThreads(), 0u);
        EXPECT_EQ(sdk.liveHandles("gnsdk_musicidfile_query"), 0u);
        bool running = true, succeeded = true;
        EXPECT_TRUE(bridge.WaitForCompletion(running, succeeded));
        EXPECT_FALSE(running);
    }
    // Once the bridge is destroyed, every handle of any kind is gone, not only the query.
    EXPECT_EQ(sdk.liveHandles(), 0u);
}

TEST(Bridge, CallsAfterAFailedInitializeNeverReachTheSdk) {
    SdkHarness sdk;
    REQUIRE_HARNESS(sdk);
    SlowReceiver receiver;
    CMusicIDImpl bridge;
    // Failing client creation once makes Initialize fail part-way through, after other handles
    // were made.
    sdk.fail("gnsdk_sdkmanager_client_create", GNSDK_TEST_FAIL_ONCE);
    ASSERT_FALSE(bridge.Initialize(&receiver, "client-1", "tag-1", 0));
    EXPECT_EQ(sdk.liveHandles(), 0u);  // what was made before the failure is gone
    const unsigned created = sdk.callCount("gnsdk_musicidfile_fileinfo_create");
    EXPECT_EQ(bridge.SetIdentifyFile(userFile(0, 1)), 0);
    EXPECT_FALSE(bridge.StartIdentification(0));
    EXPECT_TRUE(bridge.StopIdentification());
    bool running = true, succeeded = true;
    EXPECT_TRUE(bridge.WaitForCompletion(running, succeeded));
    EXPECT_FALSE(running);
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(sdk.callCount("gnsdk_musicidfile_fileinfo_create"), created);
    // Four log lines for the four calls above.
    EXPECT_EQ(sdk.home().logCount("object not initialized"), 4);

    // A later Initialize can still succeed.
    EXPECT_TRUE(bridge.Initialize(&receiver, "client-1", "tag-1", 0));
}

TEST(Bridge, SecondInitializeLogsAndKeepsTheSdk) {
    SdkHarness sdk;
    REQUIRE_HARNESS(sdk);
    SlowReceiver receiver;
    CMusicIDImpl bridge;
    ASSERT_TRUE(bridge.Initialize(&receiver, "client-1", "tag-1", 0));
    const unsigned clients = sdk.callCount("gnsdk_sdkmanager_client_create");
    EXPECT_TRUE(bridge.Initialize(&receiver, "client-1", "tag-1", 0));
    // No second client is created. The call only logs and returns true.
    EXPECT_EQ(sdk.callCount("gnsdk_sdkmanager_client_create"), clients);
    EXPECT_EQ(sdk.home().logCount("CMusicIDImpl::Initialize: already initialized"), 1);
}

TEST(Bridge, UserRegistrationFile) {
    SdkHarness sdk;
    REQUIRE_HARNESS(sdk);
    SlowReceiver receiver;
    juce::File registration;
    {
        CMusicIDImpl bridge;
        registration = juce::File(bridge.getCacheFolder() + "/userreg.txt");
        // With this empty file in place, Initialize registers a new user and saves it to the file.
        ASSERT_TRUE(registration.replaceWithText(""));  // empty counts as absent
        ASSERT_TRUE(bridge.Initialize(&receiver, "client-1", "tag-1", 0));
        EXPECT_TRUE(registration.loadFileAsString().isNotEmpty());
    }
    const unsigned registered = sdk.callCount("gnsdk_sdkmanager_user_register_new");
    {
        CMusicIDImpl bridge;  // the saved user is read back
        ASSERT_TRUE(bridge.Initialize(&receiver, "client-1", "tag-1", 0));
        // The registration count is unchanged, so the saved user was read back rather than
        // registered again.
        EXPECT_EQ(sdk.callCount("gnsdk_sdkmanager_user_register_new"), registered);
    }
    {
        ASSERT_TRUE(registration.replaceWithText("not a user"));
        CMusicIDImpl bridge;  // a damaged file fails every start until removed
        // Initialize fails without falling back to a new registration, and it leaves the file as
        // it was. The failure therefore repeats on every later start.
        EXPECT_FALSE(bridge.Initialize(&receiver, "client-1", "tag-1", 0));
        EXPECT_EQ(sdk.callCount("gnsdk_sdkmanager_user_register_new"), registered);
        EXPECT_EQ(sdk.home().logCount("gnsdk_sdkmanager_userreg_deserialize failed"), 1);
        EXPECT_EQ(registration.loadFileAsString(), "not a user");
    }
    // All three bridges have been destroyed, including the one whose Initialize failed, and none
    // of them left a handle.
    EXPECT_EQ(sdk.liveHandles(), 0u);
}

}  // namespace
