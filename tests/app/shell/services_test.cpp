// The application's services: preferences, language, database, player,
// notifications, update announcements, docking, plays, login and uploads.
#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/app/shell/app_fixture.h"
#include "utl/log/syslog.h"

namespace {

using kvtest::AppFixture;

// --- preferences ------------------------------------------------------------

TEST_F(AppFixture, PreferencesGetTheirDefaultsOnce) {
    // Runs with --verify-axhost, which the command-line table shows also turns off player launch
    // and the undo database, so only the preference defaults matter here.
    start({"--verify-axhost"});
    // The first start finds no preferences file in the test home, so each read below returns a
    // default.
    EXPECT_FALSE(app->getBoolPreference("normalizeAlbumTitle"));
    EXPECT_FALSE(app->getBoolPreference("tagComments"));
    EXPECT_TRUE(app->getBoolPreference("createKivoroPlaylists"));
    EXPECT_EQ(app->getStringPreference("normalizeAnd"), "0");
    EXPECT_EQ(app->getStringPreference("defaultTab"), "PipeHomeTab");
    EXPECT_EQ(app->getStringPreference("languagePreference"), "de-AT");
    EXPECT_FALSE(app->getBoolPreference("hideTips"));  // missing reads as false
    // The value is stored as the string "0", and getBoolPreference reads it back as false after
    // the restart below.
    app->setPreference("createKivoroPlaylists", "0");
    // Shutdown writes the preferences file under the user's application data folder; the search
    // only checks that the changed key is in it.
    shutdown();
    const std::string saved =
        kvtest::readFile(home.userAppData() + "/KivoroWorks/KivoroPreferences.xml");
    EXPECT_NE(saved.find("createKivoroPlaylists"), std::string::npos);
    // The app is dropped and the fixture's shutDown flag is cleared, so a second start can run in
    // the same home and read the file written above.
    app.reset();
    shutDown = false;
    start({"--verify-axhost"});
    EXPECT_FALSE(app->getBoolPreference("createKivoroPlaylists"));  // kept, not reset
}

// Settings and preferences files that hung or crashed JUCE's reader are
// refused: the program starts with its defaults and leaves them as they are.
TEST_F(AppFixture, HostileSettingsAndPreferencesFilesAreLeftAsTheyAre) {
    // The corpus files are used as they are; the asserts below stop the test if a file reads
    // empty, since an empty file would not reach the reader's hostile paths.
    const std::string corpus = KV_SOURCE_DIR "/tests/tools/kv_prefs/corpus/prefs_file/";
    const std::string folder = home.userAppData() + "/KivoroWorks/";
    const std::string settings = kvtest::readFile(corpus + "instruction_then_text.xml");
    const std::string prefs = kvtest::readFile(corpus + "value_text_then_nested_elements.xml");
    ASSERT_FALSE(settings.empty());
    ASSERT_FALSE(prefs.empty());
    std::filesystem::create_directories(folder);
    kvtest::writeFile(folder + "KivoroAppSettings.xml", settings);
    kvtest::writeFile(folder + "KivoroPreferences.xml", prefs);
    start({"--verify-axhost"});
    // Port "443" and tab "PipeHomeTab" are the defaults a fresh start shows, so neither file was
    // even partly taken in.
    EXPECT_EQ(app->getUserSetting("ServerPort"), "443");
    EXPECT_EQ(app->getStringPreference("defaultTab"), "PipeHomeTab");
    // The change gives shutdown something to save; the two comparisons after it show that neither
    // file was overwritten.
    app->setPreference("tagComments", "1");
    shutdown();
    EXPECT_EQ(kvtest::readFile(folder + "KivoroAppSettings.xml"), settings);
    EXPECT_EQ(kvtest::readFile(folder + "KivoroPreferences.xml"), prefs);
}

TEST_F(AppFixture, PagePreferencesAreMappedBeforeTheyAreStored) {
    start({"--verify-axhost"});
    // Each page value is mapped: "true" and "false" become "1" and "0", the page's "language" key
    // is stored as "languagePreference", and a tab name in any case is stored in the app's
    // spelling.
    app->setPreferencesFromPage({{"normalizeAnd", "true"},
                                 {"tagComments", "false"},
                                 {"language", "fr-FR"},
                                 {"defaultTab", "pipecleanuptab"},
                                 {"hideTips", "TRUE"},
                                 {"emailNotifications", "1"}});
    EXPECT_EQ(app->getStringPreference("normalizeAnd"), "1");
    EXPECT_EQ(app->getStringPreference("tagComments"), "0");
    EXPECT_EQ(app->getStringPreference("languagePreference"), "fr-FR");
    // The page's own key is not stored under its name, so reading "language" gives the empty
    // string of a missing preference.
    EXPECT_EQ(app->getStringPreference("language"), "");
    EXPECT_EQ(app->getStringPreference("defaultTab"), "PipeCleanupTab");
    EXPECT_EQ(app->getStringPreference("hideTips"), "TRUE");  // exact comparison only
    // A value the mapping does not know, such as "1", is stored unchanged.
    EXPECT_EQ(app->getStringPreference("emailNotifications"), "1");
}

// One row of the language table: the preference to store, the language expected back, and whether
// a getPreferredLang error line is expected in the log.
struct LangCase {
    const char* name;
    const char* value;  // null: remove the preference
    const char* expected;
    bool logsError;
};

// Lets gtest name a failing row by its name field instead of dumping its bytes.
void PrintTo(const LangCase& c, std::ostream* os) { *os << c.name; }

class PreferredLanguage : public AppFixture, public ::testing::WithParamInterface<LangCase> {};

TEST_P(PreferredLanguage, FollowsThePreference) {
    start({"--verify-axhost"});
    // A null value removes the key, so the "missing" row reads an absent preference rather than an
    // empty one.
    if (GetParam().value)
        app->setPreference("languagePreference", GetParam().value);
    else
        app->getPreferences()->removeValue("languagePreference");
    EXPECT_EQ(app->getPreferredLang(), GetParam().expected);
    // Each row that falls back to "en" because its value is refused also expects the error line;
    // accepted values log nothing.
    EXPECT_EQ(home.logHas("CKivoroApp::getPreferredLang:"), GetParam().logsError);
}

// The rows show the accepted form: two or three lower-case letters, optionally followed by a dash
// and a region that is dropped ("pt-BR" gives "pt"). Seven letters, a single letter before the
// dash, upper case, and path or quote characters all fall back to "en" with an error.
INSTANTIATE_TEST_SUITE_P(
    Table, PreferredLanguage,
    ::testing::Values(LangCase{"region", "pt-BR", "pt", false},
                      LangCase{"plain", "de", "de", false},
                      LangCase{"three_letters", "haw", "haw", false},
                      LangCase{"seven_letters", "deutsch", "en", true},
                      LangCase{"missing", nullptr, "en", true},
                      LangCase{"dash_too_early", "d-AT", "en", true},
                      LangCase{"upper_case", "DE-AT", "en", true},
                      LangCase{"path_in_it", "../../x-AT", "en", true},
                      LangCase{"quote_in_it", "e\"n", "en", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppFixture, PreferredLanguageWithoutPreferencesIsEnglish) {
    // make builds the app without initialise, so no preferences exist yet; the call still returns
    // "en" and logs why.
    make();
    EXPECT_EQ(app->getPreferredLang(), "en");
    EXPECT_TRUE(home.logHas("CKivoroApp::getPreferredLang: user prefs not initialized yet."));
}

// --- database and player ------------------------------------------------------

TEST_F(AppFixture, TheDatabaseIsCreatedOnFirstUseOnceTheLookAndFeelExists) {
    // Before initialise the getter returns null and opens nothing.
    make();
    EXPECT_EQ(app->getDatabase(), nullptr);
    EXPECT_EQ(database.opens, 0);
    // started is set by hand because initialise is called directly here rather than through start.
    started = true;
    app->initialise({"KivoroApp", "--verify-axhost"});
    std::vector<std::thread> users;
    // Eight threads ask at once; a single open afterwards shows that callers racing the first
    // creation do not repeat it.
    for (int i = 0; i < 8; ++i) users.emplace_back([&] { app->getDatabase(); });
    for (auto& t : users) t.join();
    EXPECT_NE(app->getDatabase(), nullptr);
    EXPECT_EQ(database.opens, 1);
    // The database path is CleanupDB in the user's KivoroWorks folder.
    EXPECT_EQ(database.path, home.userAppData() + "/KivoroWorks/CleanupDB");
    shutdown();
    EXPECT_EQ(database.closes, 1);
}

TEST_F(AppFixture, ThePlayerIsOnlyHadWhileConnectedWithThreeTries) {
    start({"--verify-axhost"});
    // Without a hello from the plug-in there is no player, and no creation is even tried.
    EXPECT_EQ(app->GetConnectedPlayer(), nullptr);
    EXPECT_EQ(player.creates, 0);
    app->handlePlayerHello("iTunes");
    // The fake fails twice before it answers, so the third try succeeds: three creates, with the
    // two failed objects released.
    player.failuresBeforeAnswer = 2;
    CKivoroClientPlayer* p = app->GetConnectedPlayer();
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(player.creates, 3);
    EXPECT_EQ(player.releases, 2);
    // After p is released, three failures use up all three tries: creates go from 3 to 6, and
    // releases go from 2 to 6 (one for p, three for the failures), and null comes back.
    app->releasePlayer(p);
    player.failuresBeforeAnswer = 3;
    EXPECT_EQ(app->GetConnectedPlayer(), nullptr);
    EXPECT_EQ(player.creates, 6);
    EXPECT_EQ(player.releases, 6);
    // One retry line per failed try: two in the first call and three in the second.
    EXPECT_EQ(home.logCount("CKivoroApp::GetConnectedPlayer: retrying iTunes' COM connection"), 5);
}

// --- notifications and update announcements -------------------------------------

class Notifications : public AppFixture {
protected:
    // Each test starts fresh and drops the codes raised during start-up, so takeCodes later holds
    // only what the test raised.
    void SetUp() override {
        start({"--verify-axhost"});
        window->takeCodes();
    }
};

TEST_F(Notifications, EveryCodeReachesTheWindow) {
    // The codes reach the window in order and unchanged.
    for (int code : {256, 385, 337, 549}) app->notifyApplication(code);
    EXPECT_EQ(window->takeCodes(), (std::vector<int>{256, 385, 337, 549}));
}

TEST_F(Notifications, TheFirst403DecidesTheUploadOnce) {
    // libraryFile names the file the upload thread reads.
    libraryFile = home.file("library.xml");
    app->getOrCreateServiceClient();
    // The first 403 with a client asks once whether the collection may be uploaded, uploads new
    // artists and starts the upload thread; the second 403 repeats none of this but still reaches
    // the window.
    app->notifyApplication(403);
    app->notifyApplication(403);
    EXPECT_EQ(service.count("isReadyForCollectionUpload"), 1);
    EXPECT_EQ(service.count("batchNewUserArtists A1;A2;"), 1);
    EXPECT_EQ(app->getThreadCount(), 1u);  // the upload thread
    EXPECT_EQ(window->takeCodes(), (std::vector<int>{403, 403}));
}

TEST_F(Notifications, A403WithoutServiceClientDecidesNothingYet) {
    // With no service client the 403 starts nothing and does not count as the decision, so a later
    // 403 can still decide.
    app->notifyApplication(403);
    EXPECT_EQ(app->getThreadCount(), 0u);
    app->getOrCreateServiceClient();
    // The fake now refuses the upload: the question is still asked and artists still go, but no
    // upload thread starts.
    service.readyForUpload = false;
    app->notifyApplication(403);
    EXPECT_EQ(service.count("isReadyForCollectionUpload"), 1);
    EXPECT_EQ(service.count("batchNewUserArtists"), 1);  // whatever the answer
    EXPECT_EQ(app->getThreadCount(), 0u);
}

TEST_F(Notifications, TheUploadThreadSendsTheLibraryCompressed) {
    libraryFile = home.file("library.xml");
    // Six bytes of content; the check below compares the exact string the fake client received for
    // them.
    kvtest::writeFile(libraryFile, "Kivoro");
    app->getOrCreateServiceClient();
    app->notifyApplication(403);
    // The upload runs on its own thread, so the test waits for it.
    ASSERT_TRUE(eventually([&] { return service.count("uploadCollection") == 1; }));
    EXPECT_EQ(service.count("uploadCollection eNrzzizLL8oHAAhNAns="), 1);
}

TEST_F(Notifications, AMissingLibraryFileIsLoggedAndNothingIsSent) {
    // The file does not exist; the thread logs the player's library file name and sends nothing.
    libraryFile = home.file("nowhere.xml");
    app->getOrCreateServiceClient();
    app->notifyApplication(403);
    ASSERT_TRUE(eventually(
        [&] { return home.logHas("ITunesXmlUploader::run: unable to find 'iTunes Music Library.xml' file"); }));
    EXPECT_EQ(service.count("uploadCollection"), 0);
}

TEST_F(Notifications, UpdatesAreAnnouncedEveryThirtyMinutesAndNeverFor337) {
    // The fake updater answers 1 to a check, and checkForUpdates returns that answer.
    home.installUpdater("check_exit=1\n");
    ASSERT_EQ(app->checkForUpdates(), 1);
    app->notifyApplication(256);  // announces, records the time
    clockMs += 1000;
    app->notifyApplication(256);  // too soon
    clockMs += 1800000;
    app->notifyApplication(337);  // never checks
    clockMs += 1;
    app->notifyApplication(256);  // more than 30 minutes: announces
    // Every code reaches the window, and 608 follows only the first and last 256. The last comes
    // 1000 + 1800000 + 1 = 1801001 ms after the first announcement, more than 30 minutes; the
    // second came only 1000 ms after. The 337 passes alone.
    EXPECT_EQ(window->takeCodes(), (std::vector<int>{256, 608, 256, 337, 256, 608}));
}

TEST_F(Notifications, TheDailyCheckRunsTheUpdaterAfterTwentyFourHours) {
    // record= makes the fake updater append the arguments of each call to rec.txt, one line per
    // call.
    home.installUpdater("check_exit=1\nrecord=" + home.file("rec.txt") + "\n");
    app->notifyApplication(256);  // no check has run yet: the time since is huge
    // The check ran with -checkforupdates, and its answer of 1 adds 608 after the 256.
    EXPECT_EQ(kvtest::readFile(home.file("rec.txt")), "-checkforupdates\n");
    EXPECT_EQ(window->takeCodes(), (std::vector<int>{256, 608}));
}

TEST_F(Notifications, NoDailyCheckWithinTwentyFourHours) {
    home.installUpdater("check_exit=0\nrecord=" + home.file("rec.txt") + "\n");
    // This check writes the first line and sets the time of the last check.
    app->checkForUpdates();
    // Exactly 24 hours later no check runs; the updater runs only once more than 86400000 ms have
    // passed.
    clockMs += 86400000;
    app->notifyApplication(256);
    EXPECT_EQ(kvtest::readFile(home.file("rec.txt")), "-checkforupdates\n");
    clockMs += 1;
    // One millisecond more and the check runs, adding the second line.
    app->notifyApplication(256);
    EXPECT_EQ(kvtest::readFile(home.file("rec.txt")), "-checkforupdates\n-checkforupdates\n");
}

// --- player events: docking and mini-player -----------------------------------

class Docking : public AppFixture {
protected:
    void SetUp() override {
        // Each docking test starts with a connected player and empty code and journal lists.
        start({"--verify-axhost"});
        app->handlePlayerHello("iTunes");
        window->takeCodes();
        journal.take();
    }
};

TEST_F(Docking, TheWindowStandsAtTheRightEdgeOfThePlayer) {
    // Worked example: a player at x 100, y 50, sized 800 by 600, puts the window at x 100 + 800 =
    // 900 and y 50 + 5 = 55, 310 wide and 600 - 10 = 590 high.
    app->handlePlayerMoved(100, 50, 800, 600, false);
    EXPECT_EQ(window->bounds, (desktop::WindowRect{900, 55, 310, 590}));
    app->handlePlayerMoved(0, 0, 0, 600, false);  // empty: nothing moves
    EXPECT_EQ(window->bounds, (desktop::WindowRect{900, 55, 310, 590}));
}

// The plug-in's pipe ends without a goodbye when the plug-in lets go of it
// (the player is minimised: its window is still there) and when the player
// crashed (its window went with it). Only the crash takes the player away:
// it is logged, and the window hides, not docked beside nothing, until the
// player is back and reports where it is.
TEST_F(Docking, APlayerThatCrashedIsToldFromOneThatLetGoOfThePipe) {
    // Counts the "show" events in a journal batch; apart from the final check, only their number
    // matters, not their order.
    const auto shows = [](const std::vector<std::string>& events) {
        return std::count(events.begin(), events.end(), "show");
    };
    const char* const kCrashLine =
        "CKivoroApp::checkLostPlayer: the player went without its goodbye";
    app->handlePlayerMoved(100, 50, 800, 600, false);
    // A window with the player's class and title makes the player present while its pipe ends.
    const auto playerWindow = desk.addWindow("iTunes", "iTunes", {100, 50, 800, 20});
    journal.take();
    app->handlePlayerConnectionLost();
    // With the player's window still there, the loss changes nothing: still connected, no journal
    // events, no crash line.
    app->checkLostPlayer();
    EXPECT_TRUE(app->isPlayerConnected());
    EXPECT_TRUE(journal.take().empty());
    EXPECT_EQ(home.logCount(kCrashLine), 0);

    // Without its window, the same loss counts as a crash.
    desk.removeWindow(playerWindow);
    app->handlePlayerConnectionLost();
    app->checkLostPlayer();
    EXPECT_FALSE(app->isPlayerConnected());
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"hide"}));
    EXPECT_TRUE(window->takeCodes().empty()) << "not a goodbye: the program goes on";
    EXPECT_EQ(home.logCount(kCrashLine), 1);
    app->handlePlayerMoved(120, 50, 800, 600, false);  // a report still on its way
    // The late move report does not show the window again.
    EXPECT_EQ(shows(journal.take()), 0);

    app->handlePlayerHello("iTunes");
    app->handlePlayerMoved(0, 0, 0, 0, false);  // no place yet
    EXPECT_EQ(shows(journal.take()), 0);
    // The first real place after the new hello shows the window once and docks it: x 200 + 700 =
    // 900, y 60 + 5 = 65, height 500 - 10 = 490.
    app->handlePlayerMoved(200, 60, 700, 500, false);
    const auto events = journal.take();
    ASSERT_EQ(shows(events), 1);
    EXPECT_EQ(events.front(), "show");
    EXPECT_EQ(window->bounds, (desktop::WindowRect{900, 65, 310, 490}));

    // After its goodbye the player quits: the connection's end is only that.
    app->handlePlayerGoodbye("iTunes");
    app->handlePlayerConnectionLost();
    app->checkLostPlayer();
    // After the goodbye, the loss hides nothing and logs no second crash line.
    EXPECT_TRUE(journal.take().empty());
    EXPECT_EQ(home.logCount(kCrashLine), 1);
}

TEST_F(Docking, MiniPlayerHeightSequence) {
    // The fake reports mini mode, so the reported height decides the codes.
    player.miniPlayer = true;
    struct Step {
        int height;
        std::vector<int> codes;
    } steps[] = {{170, {}}, {160, {}}, {150, {593}}, {140, {}}, {160, {}}, {170, {594}},
                 {180, {}}};
    for (const auto& s : steps) {
        app->handlePlayerMoved(10, 10, 500, s.height, false);
        // Streaming the height names the failing step.
        EXPECT_EQ(window->takeCodes(), s.codes) << s.height;
    }
}

TEST_F(Docking, ALowPlayerThatIsNotInMiniModeChangesNothing) {
    // Without mini mode even a height of 150 raises no code, and the mode stays off.
    player.miniPlayer = false;
    app->handlePlayerMoved(10, 10, 500, 150, false);
    EXPECT_TRUE(window->takeCodes().empty());
    EXPECT_FALSE(app->isMiniPlayerMode());
}

TEST_F(Docking, AMaximizedPlayerIsRestoredToLeaveRoom) {
    const auto id = desk.addWindow("iTunes", "iTunes", {0, 0, 1280, 1024});
    desk.setState(id, desktop::ShowState::kMaximized);
    // true reports the player as maximized; the app restores it to normal and narrows it by the
    // window's 310 width, to 970.
    app->handlePlayerMoved(0, 0, 1280, 1024, true);
    desktop::WindowRect r;
    desk.getRect(id, &r);
    EXPECT_EQ(r, (desktop::WindowRect{0, 0, 1280 - 310, 1024}));
    desktop::ShowState s;
    desk.getState(id, &s);
    EXPECT_EQ(s, desktop::ShowState::kNormal);
}

TEST_F(Docking, AMaximizedPlayerWithoutWindowIsLogged) {
    // No player window was added, so the app cannot find one and logs that.
    app->handlePlayerMoved(0, 0, 1280, 1024, true);
    EXPECT_TRUE(home.logHas("CKivoroApp::handlePlayerMoved: unable to get iTunes' window."));
}

TEST_F(Docking, ZOrderIsAskedForWhenTheMainWindowIsNotSecond) {
    // Each added window goes on top, so the main window ends up first and the player second, as
    // the inline comments track.
    const auto player = desk.addWindow("iTunes", "iTunes", {});
    window->id = desk.addWindow("KivoroParent", "Kivoro", {});  // top: main, player
    app->handlePlayerMoved(1, 1, 100, 100, false);
    // With the main window above the player, the app asks for a z-order change; once the player is
    // in front, it asks for none.
    EXPECT_TRUE(journal.has("zOrderBehindWindow"));
    journal.take();
    desk.setForeground(player);  // top: player, main
    app->handlePlayerMoved(2, 2, 100, 100, false);
    EXPECT_FALSE(journal.has("zOrderBehindWindow"));
}

TEST_F(Docking, GoodbyeMarksDisconnectedAndAsksTheWindowToQuit) {
    // Play stops first; the goodbye then marks the player gone and raises 274 and then 265.
    app->handlePlayStopped();
    app->handlePlayerGoodbye("iTunes");
    EXPECT_FALSE(app->isPlayerConnected());
    EXPECT_EQ(window->takeCodes(), (std::vector<int>{274, 265}));
}

// --- plays ---------------------------------------------------------------------

class Plays : public AppFixture {
protected:
    // These tests start with a service client, since logTrackPlay goes through it.
    void SetUp() override {
        start({"--verify-axhost"});
        app->getOrCreateServiceClient();
        window->takeCodes();
    }
    // The record the plug-in sends; its title, artist and album are what the play log uses.
    kvapp::TrackRecord pluginTrack{{"TrackTitle", "Song"}, {"TrackArtist", "Band"},
                                   {"AlbumTitle", "Album"}, {"Filename", "/m/song.mp3"}};
};

TEST_F(Plays, APlayingPlayerStoresItsTrackAndLogsThePlay) {
    app->handlePlayerHello("iTunes");
    window->takeCodes();
    player.playing = true;
    // The fake player is playing a different current track.
    player.current = {{"TrackTitle", "From Player"}};
    app->handlePlayStarted(pluginTrack);
    // The stored track is the player's, not the plug-in's record.
    EXPECT_EQ(window->getCurrentTrack().at("TrackTitle"), "From Player");
    EXPECT_EQ(window->takeCodes(), (std::vector<int>{273}));
    // The logged play uses the plug-in's title, artist and album, joined by bars and ending with
    // an empty field.
    EXPECT_EQ(service.count("logTrackPlay Song|Band|Album|"), 1);
}

TEST_F(Plays, APausedPlayerLeavesAnEmptyTrackAndNoPlay) {
    app->handlePlayerHello("iTunes");
    window->takeCodes();
    // A paused player leaves the stored track empty, and nothing is logged or raised.
    player.playing = false;
    app->handlePlayStarted(pluginTrack);
    EXPECT_TRUE(window->getCurrentTrack().empty());
    EXPECT_TRUE(window->takeCodes().empty());
    EXPECT_EQ(service.count("logTrackPlay"), 0);
}

TEST_F(Plays, WithoutPlayerThePluginsTrackIsKept) {
    // With no hello no player is asked: the plug-in's record is stored whole and not logged.
    app->handlePlayStarted(pluginTrack);
    EXPECT_EQ(window->getCurrentTrack(), pluginTrack);
    EXPECT_EQ(service.count("logTrackPlay"), 0);
}

TEST_F(Plays, AnEmptyRecordIsNoPlay) {
    app->handlePlayerHello("iTunes");
    player.playing = true;
    // An empty record is not logged as a play, even though the player is playing.
    app->handlePlayStarted({});
    EXPECT_EQ(service.count("logTrackPlay"), 0);
    // Codes were not taken after the hello in this test, so the 256 stays in the list ahead of
    // 273.
    EXPECT_EQ(window->takeCodes(), (std::vector<int>{256, 273}));
}

TEST_F(Plays, IpcMessagesNeedTheEndpoint) {
    // Mask 255 lets level-7 lines into the log, which the check below needs.
    utl::setlogmask(255);
    // This fixture has no hello and no pipe, so the message is refused.
    app->sendIPCMessage("appBroughtToFront");
    EXPECT_TRUE(home.logHasAt(7, "CKivoroApp::sendIPCMessage: not connected to iTunes."));
}

TEST_F(AppFixture, IpcMessagesNeedThePlayerAndAConnection) {
    // The player's window lets the full start-up go on; -d raises the log level.
    desk.addWindow("iTunes", "iTunes", {});
    start({"-d", "--no-itunes"});
    ASSERT_NE(pipe, nullptr);
    ASSERT_TRUE(eventually([&] { return app->getServiceState() == 2; }));  // login done
    journal.take();
    app->sendIPCMessage("appBroughtToFront");  // no player yet
    app->handlePlayerHello("iTunes");
    pipe->connected = false;
    app->sendIPCMessage("appBroughtToFront");  // no connection
    // Both refusals log the same line.
    EXPECT_EQ(home.logCount("CKivoroApp::sendIPCMessage: not connected to iTunes."), 2);
    pipe->connected = true;
    app->sendIPCMessage("appBroughtToFront");
    // With a player and a connection, the message goes out over the pipe.
    EXPECT_EQ(journal.take(), std::vector<std::string>{"pipe appBroughtToFront"});
    // A failed send is logged at level 3 with the message's name.
    pipe->sendResult = false;
    app->sendIPCMessage("appBroughtToFront");
    EXPECT_TRUE(home.logHasAt(
        3, "CKivoroApp::sendIPCMessage: failed to send IPC message to iTunes (appBroughtToFront)"));
}

// --- service login, timer and import ----------------------------------------------

class Login : public AppFixture {
protected:
    // Adds the player's window so that a start-up looking for the player finds it.
    void SetUp() override { desk.addWindow("iTunes", "iTunes", {}); }
};

TEST_F(Login, NetworkFailuresShowTheNoConnectionPageThenTheStartPage) {
    // The fake answers the first two logins with 2 and the third with 0; the state is 1 after a
    // failure and 2 once logged in.
    service.loginResults = {2, 2, 0};
    start({});
    ASSERT_TRUE(eventually([&] { return app->getServiceState() == 1; }));
    // In the failed state, the timer shows the no-connection page and the window is not connected.
    app->timerCallback();
    EXPECT_TRUE(journal.has("showPage " + app->getNoConnectionPageUrl()));
    EXPECT_FALSE(window->connected);
    ASSERT_TRUE(eventually([&] { return app->getServiceState() == 2; }));
    EXPECT_TRUE(window->connected);
    // Three logInUser calls: one retry after each 2 until the 0.
    EXPECT_EQ(service.count("logInUser"), 3);
    // Once logged in, the timer shows the start page and stops itself.
    app->timerCallback();
    EXPECT_TRUE(journal.has("showStartPage"));
    EXPECT_FALSE(app->isTimerRunning());
    EXPECT_EQ(importStarts, 0);  // no account key
}

TEST_F(Login, ALoggedInUserStartsTheImportOnce) {
    // The login thread waits until the account key below is stored (with
    // room for a slow start-up on a loaded machine).
    timing.serverConnecterDelayMs = 2000;
    start({"--no-itunes"});
    // The login thread, delayed above, picks up this key and port.
    app->setUserSetting("Serial", "KEY-1");
    app->setUserSetting("ServerPort", "8443");
    auto client = app->getOrCreateServiceClient();
    ASSERT_TRUE(eventually([&] { return app->getServiceState() == 2; }, 20000));
    EXPECT_GE(service.count("configure"), 1);
    // With a logged-in user and a key, the timer starts the import.
    app->timerCallback();
    EXPECT_EQ(importStarts, 1);
    // A later initServices does not start a second import.
    app->initServices();
    EXPECT_EQ(importStarts, 1);
    EXPECT_EQ(app->getThreadCount(), 2u);  // login thread and importer
}

TEST_F(Login, NoImportUnderNoUndoDb) {
    // --no-undo-db keeps the import from starting even with a key.
    start({"--no-itunes", "--no-undo-db"});
    app->setUserSetting("Serial", "KEY-1");
    ASSERT_TRUE(eventually([&] { return app->getServiceState() == 2; }));
    app->initServices();
    EXPECT_EQ(importStarts, 0);
}

TEST_F(Login, ARejectedKeyIsRemovedBeforeTheAnswerIsPublished) {
    // An answer of 1 is a rejected key.
    service.loginResults = {1};
    // The bad key is stored before start, so the login thread uses it.
    presetUserSettings({{"Serial", "BAD"}});
    start({"--no-itunes", "-d"});
    ASSERT_TRUE(eventually([&] { return app->getServiceState() == 2; }));
    // Whenever the window is told the service answered, the key and the
    // client are gone already.
    std::vector<std::string> connected;
    // Only "connected;" entries count; there must be exactly one, recorded after the key and
    // client were already gone.
    for (const auto& e : journal.take())
        if (e.rfind("connected;", 0) == 0) connected.push_back(e);
    EXPECT_EQ(connected, std::vector<std::string>{"connected; serial ''; client gone"});
    EXPECT_EQ(app->getUserSetting("Serial"), "");
    EXPECT_EQ(app->getServiceClient(), nullptr);
    // The key went to configure, and its rejection is logged with it.
    EXPECT_EQ(service.count("configure BAD"), 1);
    EXPECT_TRUE(home.logHas("ServerConnecter::run: login failed: invalid user key: BAD"));
    app->timerCallback();
    EXPECT_TRUE(journal.has("showStartPage"));
    EXPECT_EQ(service.count("logInUser"), 1);  // the timer does not log in again
    EXPECT_EQ(importStarts, 0);
}

TEST_F(Login, InitServicesWithARejectedKeyDropsKeyAndClient) {
    start({"--no-itunes"});
    ASSERT_TRUE(eventually([&] { return app->getServiceState() == 2; }));
    // After a good start, the next login is rejected.
    service.loginResults = {1};
    app->setUserSetting("Serial", "BAD");
    // initServices logs in again with "BAD", gets 1, clears the key and deletes the client.
    app->initServices();
    EXPECT_EQ(app->getUserSetting("Serial"), "");
    EXPECT_EQ(app->getServiceClient(), nullptr);
    EXPECT_TRUE(home.logHas("CKivoroApp::initServices: login failed. kivoro id: BAD is not valid"));
}

TEST_F(Login, InitServicesWithANetworkFailureShowsNoConnection) {
    start({"--no-itunes"});
    ASSERT_TRUE(eventually([&] { return app->getServiceState() == 2; }));
    // An answer of 2 shows the no-connection page and starts no import.
    service.loginResults = {2};
    app->setUserSetting("Serial", "KEY");
    app->initServices();
    EXPECT_TRUE(journal.has("showPage " + app->getNoConnectionPageUrl()));
    EXPECT_FALSE(window->connected);
    EXPECT_EQ(importStarts, 0);
}

TEST_F(Login, WithoutAServiceClientTheServiceCannotBeReached) {
    // withService false gives the app no service client at all, so login stays in the failed
    // state.
    withService = false;
    start({"--no-itunes"});
    ASSERT_TRUE(eventually([&] { return app->getServiceState() == 1; }));
    EXPECT_TRUE(home.logHas("ServerConnecter::run: the web-service client is not available"));
    // Without a client, artist upload refuses and logs why.
    EXPECT_FALSE(app->uploadNewArtists());
    EXPECT_TRUE(home.logHas("not uploading new artists until we have network"));
}

// The login thread waits an hour before it tries again: a shutdown that
// sat through the wait would not end within the test's time-out.
TEST_F(Login, ShutdownStopsARetryingLoginThreadQuickly) {
    // With an hour-long retry wait, the test can only finish if shutdown interrupts the wait.
    timing.loginRetryWaitMs = 60 * 60 * 1000;
    service.loginResults = {2};
    start({"--no-itunes"});
    ASSERT_TRUE(eventually([&] { return app->getServiceState() == 1; }));
    shutdown();
    EXPECT_EQ(service.count("logInUser"), 1) << "no second try";
    // The state stays at the failed value after shutdown.
    EXPECT_EQ(app->getServiceState(), 1);
}

TEST_F(AppFixture, TheServiceClientStaysValidForItsUsersWhileItIsReplaced) {
    start({"--verify-axhost"});
    // stop ends the users' loops; uses counts the rounds in which a client was found and used.
    std::atomic<bool> stop{false};
    std::atomic<int> uses{0};
    std::vector<std::thread> users;
    for (int i = 0; i < 4; ++i)
        users.emplace_back([&] {
            while (!stop) {
                // Between a delete and the next create the getter can return null; a user skips
                // that round.
                if (auto client = app->getServiceClient()) {
                    client->isLoggedIn();
                    client->logTrackPlay("t", "a", "b", "g");
                    ++uses;
                }
            }
        });
    // 200 rounds of create and delete while four threads use whatever client is current.
    for (int i = 0; i < 200; ++i) {
        app->getOrCreateServiceClient();
        std::this_thread::yield();
        app->deleteServiceClient();
    }
    stop = true;
    for (auto& t : users) t.join();
    // Each round made a fresh client, and all 200 were deleted.
    EXPECT_EQ(service.created.load(), 200);
    EXPECT_EQ(service.deleted.load(), 200);
    // Every logTrackPlay a user counted was recorded by a client.
    EXPECT_EQ(service.count("logTrackPlay"), uses.load());
}

TEST_F(AppFixture, ArtistUploadNeedsClientAndDatabase) {
    start({"--verify-axhost"});
    // No client yet, so the upload is refused.
    EXPECT_FALSE(app->uploadNewArtists());
    app->getOrCreateServiceClient();
    // With the fake database answering 1 the upload is still refused; answering 101 it goes ahead
    // and sends the batch "A1;A2;".
    database.artistsResult = 1;
    EXPECT_FALSE(app->uploadNewArtists());
    database.artistsResult = 101;
    EXPECT_TRUE(app->uploadNewArtists());
    EXPECT_EQ(service.count("batchNewUserArtists A1;A2;"), 1);
}

}  // namespace
