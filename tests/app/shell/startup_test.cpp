// Start-up of the application object: command line, client version,
// updater, outcomes and exit codes, settings defaults, shutdown.
#include <filesystem>
#include <thread>

#include "app/shell/service_defaults.h"
#include "platform/win/named_mutex.h"
#include "platform/win/registry.h"
#include "tests/app/shell/app_fixture.h"
#include "utl/log/syslog.h"

namespace {

namespace fs = std::filesystem;
using kvtest::AppFixture;
using kvtest::PagesOutcome;

// The help text is compared whole, so every space and line break counts.
const char* const kUsage =
    "usage: KivoroApp [options]\n"
    "   -d --debug [level]               control verbosity -- bigger level = more verbose\n"
    "   -h --help                        print this usage and exit\n"
    "   --no-update                   don't launch updater on startup\n"
    "   --no-itunes                   don't launch iTunes\n"
    "   --no-undo-db                  don't initialize undo db\n"
    "   --verify-axhost               verify that AxHost is available\n"
    "   -v --version                     display version information\n";

// --- command line -------------------------------------------------------

struct CmdCase {
    // name labels the row; args follow the program name.
    const char* name;
    std::vector<std::string> args;
    int goOn;          // parseCmdLine's result
    int returnValue;   // when it stops
    // The log mask expected after parsing.
    int mask;
    // Expected flags: no update, no player launch, no undo database, verify host.
    bool noUpdate, noLaunch, noUndo, verify;
};

// Lets gtest name a failing row by its name field.
void PrintTo(const CmdCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public AppFixture, public ::testing::WithParamInterface<CmdCase> {};

TEST_P(CommandLine, SetsOptionsMaskAndResult) {
    const CmdCase& c = GetParam();
    make();
    // argv starts with the program name, as a real command line does.
    std::vector<std::string> argv{"KivoroApp"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // -1 marks rv as unset; it is checked only when parsing stops, where it must have been set.
    int rv = -1;
    // stdout is captured so help and version text stay out of the test output; the captured text
    // is discarded.
    testing::internal::CaptureStdout();
    const int goOn = app->parseCmdLine(argv, &rv);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(goOn, c.goOn);
    if (!goOn) {
        EXPECT_EQ(rv, c.returnValue);
    }
    // The options are checked on every row, including those that stop.
    EXPECT_EQ(app->getLogMask(), c.mask);
    EXPECT_EQ(app->isNoUpdate(), c.noUpdate);
    EXPECT_EQ(app->isNoPlayerLaunch(), c.noLaunch);
    EXPECT_EQ(app->isNoUndoDb(), c.noUndo);
    EXPECT_EQ(app->isVerifyHost(), c.verify);
}

// The expected masks set every bit up to the level: the default is 63, level 3 gives 15 and 0
// gives 1. Levels outside 0..7 are clamped, so 40 gives 255 and -5 gives 1, and a non-number is
// ignored. --verify-axhost also sets no launch and no undo database, and an unknown option is
// skipped while the rest is still parsed.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(
        CmdCase{"none", {}, 1, 0, 63, false, false, false, false},
        CmdCase{"debug_alone", {"-d"}, 1, 0, 255, false, false, false, false},
        CmdCase{"debug_attached", {"-d3"}, 1, 0, 15, false, false, false, false},
        CmdCase{"debug_separate", {"-d", "3"}, 1, 0, 15, false, false, false, false},
        CmdCase{"debug_long", {"--debug=0"}, 1, 0, 1, false, false, false, false},
        CmdCase{"debug_not_a_number", {"-d", "x"}, 1, 0, 63, false, false, false, false},
        CmdCase{"debug_too_big_is_clamped", {"-d", "40"}, 1, 0, 255, false, false, false, false},
        CmdCase{"debug_negative_is_clamped", {"--debug=-5"}, 1, 0, 1, false, false, false, false},
        CmdCase{"help", {"-h"}, 0, 0, 63, false, false, false, false},
        CmdCase{"version", {"--version"}, 0, 0, 63, false, false, false, false},
        CmdCase{"no_update", {"--no-update"}, 1, 0, 63, true, false, false, false},
        CmdCase{"no_itunes", {"--no-itunes"}, 1, 0, 63, false, true, false, false},
        CmdCase{"no_undo_db", {"--no-undo-db"}, 1, 0, 63, false, false, true, false},
        CmdCase{"verify_implies_two", {"--verify-axhost"}, 1, 0, 63, false, true, true, true},
        CmdCase{"unknown_short", {"-x", "--no-update"}, 1, 0, 63, true, false, false, false},
        CmdCase{"unknown_long", {"--frobnicate"}, 1, 0, 63, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppFixture, HelpPrintsTheExactUsageAndEndsWithZero) {
    testing::internal::CaptureStdout();
    // start returns -1 while the exit value 0 goes to the host with one quit, before any browser
    // or window exists.
    EXPECT_EQ(start({"-h"}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kUsage);
    EXPECT_EQ(host.returnValue, 0);
    EXPECT_EQ(host.quits, 1);
    EXPECT_EQ(browser.inits, 0);
    EXPECT_EQ(window, nullptr);
}

TEST_F(AppFixture, VersionPrintsTheVersionLine) {
    testing::internal::CaptureStdout();
    start({"-v"});
    const std::string out = testing::internal::GetCapturedStdout();
    // The output must begin with the version prefix and contain the build part.
    EXPECT_EQ(out.rfind("KivoroApp version ", 0), 0u) << out;
    EXPECT_NE(out.find(" built "), std::string::npos);
    EXPECT_EQ(host.returnValue, 0);
    EXPECT_EQ(window, nullptr);
}

TEST_F(AppFixture, CommandLineProblemsAreLoggedWithTheirWords) {
    make();
    int rv = 0;
    // Each problem is logged in its own words: the unknown short option with its character and
    // code, the unknown long option in full, and the failed number conversion for -d.
    app->parseCmdLine({"KivoroApp", "-x", "--frobnicate", "-d", "x"}, &rv);
    EXPECT_TRUE(home.logHasAt(4, "unknown option or missing argument x(120) -- ignoring"));
    EXPECT_TRUE(home.logHasAt(4, "unknown long option or missing argument \"--frobnicate\""));
    EXPECT_TRUE(home.logHasAt(3, "CKivoroApp::parseCmdLine: str_to_int(\"x\") failed"));
}

// --- client.txt -----------------------------------------------------------

struct ClientCase {
    const char* name;
    // A null pointer means no file is written.
    const char* contents;  // null: no file
    const char* version;
};

void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.name; }

class ClientVersion : public AppFixture, public ::testing::WithParamInterface<ClientCase> {};

TEST_P(ClientVersion, IsReadAfterTheKey) {
    // The file goes in the install directory before the app is made.
    if (GetParam().contents)
        kvtest::writeFile(home.installDir() + "/client.txt", GetParam().contents);
    make();
    EXPECT_EQ(app->getClientVersion(), GetParam().version);
}

// The rows show the rule: the first line holding client_version, even after leading blanks, gives
// what follows its spaces or tab. Trailing blanks and CR are trimmed and inner spaces kept;
// without the key or the file the version is "0.0".
INSTANTIATE_TEST_SUITE_P(
    Table, ClientVersion,
    ::testing::Values(ClientCase{"plain", "client_version 2.1.7\n", "2.1.7"},
                      ClientCase{"blanks", "client_version   3.0 beta  \r\n", "3.0 beta"},
                      ClientCase{"later_line", "# comment\nname=x\nclient_version\t1.2\n", "1.2"},
                      ClientCase{"key_not_at_start", "  client_version 4.5\n", "4.5"},
                      ClientCase{"first_match_wins", "client_version 1\nclient_version 2\n", "1"},
                      ClientCase{"no_key", "version 9\n", "0.0"},
                      ClientCase{"no_file", nullptr, "0.0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppFixture, ClientVersionWithoutInstallDirectoryIsRefused) {
    // Removing the install path from the registry leaves no place for client.txt, so the version
    // falls back to "0.0" and the refusal is logged.
    win::registry_delete_value(win::HKEY_LOCAL_MACHINE, "Software\\KivoroWorks\\Settings", "Path");
    make();
    EXPECT_EQ(app->getClientVersion(), "0.0");
    EXPECT_TRUE(home.logHas("unable to accept client txt file path (client.txt)"));
}

// --- updater --------------------------------------------------------------

class Updater : public AppFixture {
protected:
    // The player's window keeps full start-ups going.
    void SetUp() override { desk.addWindow("iTunes", "iTunes", {0, 0, 800, 600}); }
    // The fake updater appends the arguments of each call, tab-separated, one line per call.
    std::string record() const { return kvtest::readFile(home.file("updater-record.txt")); }
    void install(const std::string& extra) {
        // record= comes first; extra adds the answer and delay lines.
        home.installUpdater("record=" + home.file("updater-record.txt") + "\n" + extra);
    }
};

TEST_F(Updater, AnUpdateWaitingLaunchesSilentModeAndQuits) {
    install("check_exit=1\n");
    // An answer of 1 means an update waits: the updater is launched in silent mode, and start-up
    // ends with exit 0 before the browser starts.
    start({"-d"});
    EXPECT_EQ(app->getUpdateStatus(), 1);
    EXPECT_EQ(record(), "-checkforupdates\n-mode\tsilent\n");
    EXPECT_EQ(host.quits, 1);
    EXPECT_EQ(host.returnValue, 0);
    EXPECT_EQ(browser.inits, 0);
    EXPECT_TRUE(home.logHas("CKivoroApp::_launchUpdater: launched updater."));
    EXPECT_FALSE(home.logHas("initialization complete"));
}

TEST_F(Updater, NoUpdateOptionGoesOn) {
    install("check_exit=1\n");
    // --no-update keeps the check but skips the launch.
    start({"-d", "--no-update", "--no-itunes"});
    EXPECT_EQ(record(), "-checkforupdates\n");
    EXPECT_TRUE(home.logHas("CKivoroApp::initialise: not launching updater by user option."));
    EXPECT_EQ(browser.inits, 1);
    EXPECT_TRUE(home.logHas("initialization complete"));
}

TEST_F(Updater, ATimeOutGivesStatusTwoAndGoesOn) {
    // A 200 ms wait for an updater that takes 3000 ms gives status 2, and start-up goes on.
    timing.updaterWaitMs = 200;
    install("check_exit=1\ncheck_delay_ms=3000\n");
    start({"-d", "--no-itunes"});
    EXPECT_EQ(app->getUpdateStatus(), 2);
    EXPECT_EQ(browser.inits, 1);
    EXPECT_TRUE(home.logHas("initialization complete"));
}

TEST_F(Updater, AnswerThreeIsKeptAndOtherAnswersMeanNone) {
    install("check_exit=3\n");
    make();
    // 3 is returned as it is; an unknown answer such as 7 becomes 0.
    EXPECT_EQ(app->checkForUpdates(), 3);
    install("check_exit=7\n");
    EXPECT_EQ(app->checkForUpdates(), 0);
}

TEST_F(Updater, AMissingProgramMeansNoUpdate) {
    start({"--no-itunes"});
    // With no updater installed, the status is 0.
    EXPECT_EQ(app->getUpdateStatus(), 0);
    EXPECT_EQ(browser.inits, 1);
}

TEST_F(Updater, AFailedLaunchIsLoggedAndStartUpGoesOn) {
    install("check_exit=1\n");
    // The updater answers, then disappears before the launch.
    make();
    ASSERT_EQ(app->checkForUpdates(), 1);
    // The check has answered; removing the program now makes the launch fail with error 2, which
    // is logged.
    fs::remove(home.installDir() + "/updater/updater");
    // started is set by hand because initialise is called directly.
    started = true;
    app->initialise({"KivoroApp", "--no-itunes"});
    EXPECT_TRUE(home.logHas("CKivoroApp::_launchUpdater: error (2) launching the updater."));
    EXPECT_EQ(browser.inits, 1);
}

TEST_F(Updater, TwoChecksAtOnceRunTheUpdaterOnce) {
    install("check_exit=0\ncheck_delay_ms=3000\n");  // the second check comes well within it
    make();
    // The other thread starts a check that lasts 3000 ms; once its line appears, a second check
    // runs while the first is still going.
    std::thread other([&] { app->checkForUpdates(); });
    ASSERT_TRUE(eventually([&] { return !record().empty(); }));
    app->checkForUpdates();
    other.join();
    // A single line: the second check did not run the updater.
    EXPECT_EQ(record(), "-checkforupdates\n");
}

TEST_F(Updater, TheTrayLaunchPassesTheLanguageAsOneSafeArgument) {
    install("");
    start({"--verify-axhost"});
    app->setPreference("languagePreference", "fr-CA");
    // "fr-CA" is passed on as "fr".
    app->launchUpdaterForLanguage();
    ASSERT_TRUE(eventually([&] { return !record().empty(); }));
    // A value with a space and a semicolon is not a valid language, so "en" goes as the single
    // argument instead.
    app->setPreference("languagePreference", "x y; rm -rf");
    app->launchUpdaterForLanguage();
    // The first line, "-language\tfr\n", has 13 characters; waiting for more than 16 means waiting
    // until the second call has written.
    ASSERT_TRUE(eventually([&] { return record().size() > 16; }));
    EXPECT_EQ(record(), "-language\tfr\n-language\ten\n");
}

// --- start-up outcomes ----------------------------------------------------

TEST_F(AppFixture, VerifyAxHostRunsWithoutPlayerUpdaterPipeLoginOrTimer) {
    // Under --verify-axhost start returns -1 with exit 0 and one quit, after pages are created and
    // the connecting page is shown; no player, pipe, thread or timer is started.
    EXPECT_EQ(start({"-d", "--verify-axhost"}), -1);
    EXPECT_EQ(host.returnValue, 0);
    EXPECT_EQ(host.quits, 1);
    EXPECT_TRUE(home.logHas("CKivoroApp::initialise: initialization complete"));
    // "iTunes not" belongs to the missing-player message, which this mode never reaches.
    EXPECT_FALSE(home.logHas("iTunes not"));
    EXPECT_EQ(pipe, nullptr);
    EXPECT_EQ(app->getThreadCount(), 0u);
    EXPECT_FALSE(app->isTimerRunning());
    EXPECT_TRUE(journal.has("createPages"));
    EXPECT_TRUE(journal.has("showPage " + app->getConnectingPageUrl()));
}

TEST_F(AppFixture, WithoutThePlayerTheUserIsToldAndTheProgramEnds) {
    // With no player window, the message box is recorded in boxes.txt, and start-up quits with 0
    // before the browser starts.
    start({});
    EXPECT_EQ(kvtest::readFile(home.file("boxes.txt")),
              "Kivoro\tiTunes not installed. Please install iTunes and restart Kivorina.\n");
    EXPECT_TRUE(home.logHas("CKivoroApp::initialise: iTunes not installed. aborting."));
    EXPECT_EQ(host.returnValue, 0);
    EXPECT_EQ(host.quits, 1);
    EXPECT_EQ(browser.inits, 0);
    // Ending this way does not mark the app as shutting down.
    EXPECT_FALSE(app->isShuttingDown());
}

TEST_F(AppFixture, BrowserEngineFailureEndsWithTwo) {
    // A browser engine that fails to start gives exit 2 and no window.
    browser.initResult = false;
    start({"--verify-axhost"});
    EXPECT_EQ(host.returnValue, 2);
    EXPECT_EQ(window, nullptr);
}

TEST_F(AppFixture, AMissingBrowserEngineIsReportedAndEndsWithTwo) {
    // withBrowser false also gives exit 2, with its own log line.
    withBrowser = false;
    start({"--verify-axhost"});
    EXPECT_EQ(host.returnValue, 2);
    EXPECT_TRUE(home.logHas("the browser engine is not available in this build"));
}

TEST_F(AppFixture, NoMainWindowEndsWithThree) {
    // No main window gives exit 3.
    withWindow = false;
    start({"--verify-axhost"});
    EXPECT_EQ(host.returnValue, 3);
    EXPECT_EQ(host.quits, 1);
}

TEST_F(AppFixture, BrowserHostFailureUnderVerifyExitsWithFour) {
    // Page creation fails with a host failure; under --verify-axhost start returns 4 and start-up
    // does not complete.
    pages = PagesOutcome::kHostFailure;
    EXPECT_EQ(start({"--verify-axhost"}), 4);
    EXPECT_TRUE(home.logHasAt(3, "CKivoroApp::initialise: CAxHostWinException: AxHost creation failure"));
    EXPECT_FALSE(home.logHas("initialization complete"));
    // Tells the fixture that shutdown has already happened.
    shutDown = true;  // the process would have ended here
}

TEST_F(AppFixture, BrowserHostFailureOtherwiseIsLoggedAsAnErrorAndTheProgramRuns) {
    desk.addWindow("iTunes", "iTunes", {});
    pages = PagesOutcome::kHostFailure;
    // Without --verify-axhost the same failure is logged at level 3 and start-up completes, but no
    // pipe, login thread or timer is started.
    EXPECT_EQ(start({"-d"}), -1);
    EXPECT_TRUE(home.logHasAt(3, "CKivoroApp::initialise: CAxHostWinException: AxHost creation failure"));
    EXPECT_TRUE(home.logHas("initialization complete"));
    EXPECT_FALSE(app->isInitialising());
    EXPECT_EQ(host.quits, 0);
    EXPECT_EQ(pipe, nullptr);
    EXPECT_EQ(app->getThreadCount(), 0u);
    EXPECT_FALSE(app->isTimerRunning());
}

TEST_F(AppFixture, AStandardExceptionExitsWithFive) {
    // A std::exception gives 5 and is logged with its message.
    pages = PagesOutcome::kStdException;
    EXPECT_EQ(start({"--verify-axhost"}), 5);
    EXPECT_TRUE(home.logHasAt(3, "CKivoroApp::initialise: std::exception: out of memory"));
    // As for exit 4, shutdown is marked done.
    shutDown = true;
}

TEST_F(AppFixture, AnyOtherExceptionExitsWithSix) {
    // Any other exception gives 6.
    pages = PagesOutcome::kOtherException;
    EXPECT_EQ(start({"--verify-axhost"}), 6);
    EXPECT_TRUE(home.logHasAt(3, "CKivoroApp::initialise: Exception thrown by OS"));
    shutDown = true;
}

TEST_F(AppFixture, AFullStartServesThePipeStartsLoginAndTimerAndHoldsTheProcessLock) {
    desk.addWindow("iTunes", "iTunes", {});
    // A full start creates the pipe, one login thread and the timer, and holds the process mutex.
    start({});
    EXPECT_EQ(host.quits, 0);
    EXPECT_TRUE(journal.has("createPipe KivoroApp_IPCPipe"));
    EXPECT_EQ(app->getThreadCount(), 1u);
    EXPECT_TRUE(app->isTimerRunning());
    EXPECT_TRUE(win::named_mutex_exists("KivoroApp_Process"));
    shutdown();
    // Shutdown releases the mutex.
    EXPECT_FALSE(win::named_mutex_exists("KivoroApp_Process"));
}

TEST_F(AppFixture, TheLanguageLineIsLoggedInTheOpenedLog) {
    // -d raises the log to level 7, where the language line is written.
    start({"-d", "--verify-axhost"});
    const std::string log = home.log();
    const auto at = log.find("CKivoroApp::CKivoroApp: using language/region: de-AT");
    ASSERT_NE(at, std::string::npos);
    // If the line were the first one, rfind would return npos, npos + 1 would wrap to 0, and the
    // length would work out to at, so substr would still start at the line's beginning.
    const auto lineStart = log.rfind('\n', at);
    const std::string line = log.substr(lineStart + 1, at - lineStart - 1);
    // The line's prefix must carry the level-7 tag and the program name.
    EXPECT_NE(line.find("<7> KivoroApp : ["), std::string::npos) << line;
}

// --- settings ---------------------------------------------------------------

TEST_F(AppFixture, DefaultsAreWrittenWhenUrlHostIsEmpty) {
    start({"--verify-axhost"});
    // On a fresh start UrlHost is empty, so all five defaults are written.
    EXPECT_EQ(app->getUserSetting("UrlHost"), kvapp::kServiceHost);
    EXPECT_EQ(app->getUserSetting("ServerHost"), kvapp::kServiceHost);
    EXPECT_EQ(app->getUserSetting("PathMain"), "/html/kivoro.html");
    EXPECT_EQ(app->getUserSetting("ServerPort"), "443");
    EXPECT_EQ(app->getUserSetting("ServerUri"), "/client");
    ASSERT_EQ(browser.domains.size(), 1u);
    // The browser is given one domain list: the service host twice, joined by a comma.
    EXPECT_EQ(browser.domains[0], std::string(kvapp::kServiceHost) + "," + kvapp::kServiceHost);
    shutdown();
    const std::string saved =
        kvtest::readFile(home.userAppData() + "/KivoroWorks/KivoroAppSettings.xml");
    EXPECT_NE(saved.find("ServerUri"), std::string::npos);
}

TEST_F(AppFixture, AllFiveAreRewrittenWhenOnlyPathMainIsEmpty) {
    start({"--verify-axhost"});
    // A custom host and port are saved, and PathMain is removed.
    app->setUserSetting("UrlHost", "pages.example.test");
    app->setUserSetting("ServerPort", "8443");
    app->removeUserSetting("PathMain");
    shutdown();
    app.reset();
    shutDown = false;
    // The quit from the previous verify run is cleared before the second start.
    host.quits = 0;
    start({"--verify-axhost"});
    // An empty PathMain alone makes the app write all five defaults again, replacing the custom
    // host and port.
    EXPECT_EQ(app->getUserSetting("UrlHost"), kvapp::kServiceHost);
    EXPECT_EQ(app->getUserSetting("ServerPort"), "443");
}

TEST_F(AppFixture, TrustedDomainsComeFromTheAllUsersListAndTheUserHost) {
    fs::create_directories(home.commonAppData() + "/KivoroWorks");
    // An all-users settings file with an AllowedDomains list.
    kvtest::writeFile(home.commonAppData() + "/KivoroWorks/KivoroAppSettings.xml",
                      "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"AllowedDomains\" "
                      "val=\"a.test,b.test\"/></PROPERTIES>\n");
    start({"--verify-axhost"});
    ASSERT_EQ(browser.domains.size(), 1u);
    // The all-users list comes first, then the user's host.
    EXPECT_EQ(browser.domains[0], std::string("a.test,b.test,") + kvapp::kServiceHost);
    // The CA bundle path is in the common application data folder.
    EXPECT_EQ(app->getCaBundlePath(), home.commonAppData() + "/KivoroWorks/cacerts.crt");
}

TEST_F(AppFixture, LocalPagesAreFileAddressesForTheLanguage) {
    start({"--verify-axhost"});
    // The language "de-AT" selects the "_de" page files in the install directory.
    EXPECT_EQ(app->getConnectingPageUrl(),
              "file://" + home.installDir() + "/html/connecting_de.html");
    EXPECT_EQ(app->getNoConnectionPageUrl(),
              "file://" + home.installDir() + "/html/noconnection_de.html");
}

// --- shutdown -------------------------------------------------------------

TEST_F(AppFixture, ShutdownStopsTheWindowsWorkersBeforePreferencesAndServiceClient) {
    desk.addWindow("iTunes", "iTunes", {});
    start({});
    // Waits for login so that a service client exists.
    ASSERT_TRUE(eventually([&] { return app->getServiceState() == 2; }));
    ASSERT_NE(app->getServiceClient(), nullptr);
    shutdown();
    // The fake window records, as it is deleted, that the preferences and the client still exist;
    // both are gone once shutdown ends.
    EXPECT_TRUE(journal.has("window deleted; prefs alive; client alive"));
    EXPECT_EQ(app->getPreferences(), nullptr);
    EXPECT_EQ(app->getServiceClient(), nullptr);
    // Every client created was deleted.
    EXPECT_EQ(service.deleted.load(), service.created.load());
    EXPECT_EQ(browser.terms, 1);
    EXPECT_TRUE(journal.has("pipe disconnect"));
    EXPECT_EQ(app->getThreadCount(), 0u);
}

// The importer's thread, or a drop's re-import, raises a notification that
// is still being handled in the window when the program closes: shutdown
// waits for it before it deletes the window, and one raised once the window
// has gone finds none.
TEST_F(AppFixture, ANotificationFromAnotherThreadNeverMeetsADeletedWindow) {
    start({"--verify-axhost"});
    ASSERT_NE(window, nullptr);
    // true makes the event manual-reset, so the signal stays set until it is waited on.
    juce::WaitableEvent inside(true);
    // Only 385 is slowed: the handler signals that it is inside, sleeps 300 ms, then records.
    window->onDispatch = [this, &inside](int code) {
        if (code != 385) return;
        inside.signal();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a slow re-check
        journal.add("385 handled");
    };
    std::thread importer([this] { app->notifyApplication(385); });
    // Shutdown begins only once the handler is running.
    ASSERT_TRUE(inside.wait(5000));
    shutdown();
    importer.join();

    const auto events = journal.take();
    // Returns the index of the first event starting with prefix, or -1.
    const auto at = [&events](const std::string& prefix) {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    };
    ASSERT_NE(at("385 handled"), -1);
    ASSERT_NE(at("window deleted"), -1);
    // The handled entry comes before the window's deletion.
    EXPECT_LT(at("385 handled"), at("window deleted"));
    // Once the window has gone a notification from any thread is dropped.
    std::thread late([this] { app->notifyApplication(385); });
    // The late notification only has to return; there is no window to reach.
    late.join();
}

// Ten looks, 100 ms apart, at a start-up that never ends.
TEST_F(AppFixture, ShutdownDuringStartUpWaitsAboutOneSecond) {
    make();
    // Mask 255 lets the debug lines counted below into the log.
    utl::setlogmask(255);
    const auto t0 = std::chrono::steady_clock::now();
    // make without initialise leaves start-up unfinished, so shutdown goes through all ten looks.
    shutdown();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_EQ(home.logCount("CKivoroApp::shutdown: still initializing!!!"), 10);
}

TEST_F(AppFixture, AStartUpThatAskedToQuitIsNotWaitedFor) {
    start({"-d"});  // no player installed: the message, then quit
    ASSERT_EQ(host.quits, 1);
    // Start-up is still marked as running, but because it asked to quit, shutdown does not wait
    // for it.
    ASSERT_TRUE(app->isInitialising());
    shutdown();
    EXPECT_EQ(home.logCount("still initializing!!!"), 0);
}

TEST_F(AppFixture, NoThreadIsAddedOnceShutdownHasTakenTheList) {
    start({"--verify-axhost"});
    shutdown();
    std::atomic<int> starts{0};
    // After shutdown, addThread refuses the importer, and the thread list stays empty.
    EXPECT_FALSE(app->addThread(std::make_unique<kvtest::FakeImporter>(starts)));
    EXPECT_EQ(app->getThreadCount(), 0u);
}

}  // namespace
