// The main window with a fake page: pages, layout, page actions, the
// preferences controller and the order of destruction.
#include <cstdlib>

#include "app/window/kivoro_controller_prefs.h"
#include "app/window/kivoro_parent.h"
#include "platform/win/desktop/url_opener.h"
#include "tests/app/shell/app_fixture.h"
#include "tests/app/window/window_fakes.h"
#include "utl/log/syslog.h"

namespace kvtest {
void tolerateXErrors();
}

namespace {

using kvtest::FakeBridge;
using kvtest::FakePage;

// A CKivoroApp past start-up (fake window), with a real CKivoroParent made
// beside it for the test.
class Parent : public kvtest::AppFixture {
protected:
    // Each page the parent asks for is a FakePage whose raw pointer is kept in page; failHost is
    // copied when the page is made, so a test must set it before makeParent.
    void SetUp() override {
        start({"--verify-axhost"});
        utl::setlogmask(255);
        parts.createMainPage = [this](CKivoroParent&, const std::string& startAddress) {
            auto p = std::make_unique<FakePage>(journal, startAddress);
            p->failHost = failHost;
            page = p.get();
            return p;
        };
        // This hook supplies only the two engine controllers; a Prefs controller is still found
        // after createPages.
        parts.createControllers = [this](CKivoroParent&) {
            std::vector<std::unique_ptr<I_KivoroUIController>> list;
            list.push_back(std::make_unique<kvtest::RecordingController>("Clean Up", journal));
            list.push_back(std::make_unique<kvtest::RecordingController>("Album Art", journal));
            return list;
        };
        parts.buildPreferencesJson = [] { return std::string("{\"defaultTab\":\"x\"}"); };
    }
    void TearDown() override {
        // The parent is destroyed first, then any published bridge is cleared; tests publish local
        // bridges that are already gone by now, so the published pointer must not outlive the
        // test.
        parent.reset();
        kvapp::setMainPageBridge(nullptr);
    }
    // A bare X server has no window manager and lacks the atoms JUCE asks
    // for; the program itself runs with JUCE's tolerant X error handler,
    // which JUCE installs only for a standalone application.
    bool haveDisplay() const {
        // Without DISPLAY the display tests skip; otherwise X errors are made non-fatal before any
        // window is created.
        if (!std::getenv("DISPLAY")) return false;
        kvtest::tolerateXErrors();
        return true;
    }
    CKivoroParent& makeParent() {
        // Assignment builds the new parent before the old one is destroyed, which is why tests
        // that remake a parent reset it first.
        parent = std::make_unique<CKivoroParent>(*app, parts);
        return *parent;
    }

    kvapp::WindowParts parts;
    bool failHost = false;
    // Not owned: it points at the page inside the parent and dangles once the parent is reset.
    FakePage* page = nullptr;
    std::unique_ptr<CKivoroParent> parent;
};

TEST_F(Parent, TheStartAddressComesFromTheSettingsAndTheLanguage) {
    EXPECT_EQ(makeParent().getStartAddress(),
              std::string("http://") + app->getUserSetting("UrlHost") +
                  "/html/kivoro.html?language=de-AT");
    // When PathMain is set, it replaces the whole UrlHost address, and an empty language
    // preference makes the query fall back to en-US.
    app->setUserSetting("PathMain", "https://elsewhere.test/p.html");
    app->setPreference("languagePreference", "");
    // Resetting first means the old parent is gone before the new one is built from the changed
    // settings.
    parent.reset();
    EXPECT_EQ(makeParent().getStartAddress(), "https://elsewhere.test/p.html?language=en-US");
}

TEST_F(Parent, CompactAndNormalWidthKeepPositionAndHeight) {
    CKivoroParent& w = makeParent();
    w.setWindowBounds({900, 55, 310, 590});
    // Code 336 narrows the width to 50 and 338 restores 310, both keeping x, y and height; for
    // example, {900, 55, 310, 590} becomes {900, 55, 50, 590} and then returns to the start.
    w.dispatchNotification(336);
    EXPECT_EQ(w.getWindowBounds(), (desktop::WindowRect{900, 55, 50, 590}));
    EXPECT_TRUE(w.isCompact());
    w.dispatchNotification(338);
    EXPECT_EQ(w.getWindowBounds(), (desktop::WindowRect{900, 55, 310, 590}));
}

TEST_F(Parent, OpenUrlTakesTheMessageAndOpensOnlyWebAddresses) {
    struct Recorder : desktop::UrlOpener {
        bool open(const std::string& a) override {
            opened.push_back(a);
            return true;
        }
        std::vector<std::string> opened;
    };
    // The fixture's app opens through the collaborators' opener.
    Recorder rec;
    // The app opens addresses through the opener it was built with, so it is rebuilt from
    // collaborators that carry the recorder, and the rebuilt app is marked as not started.
    app.reset();
    auto c = collaborators();
    c.urlOpener = &rec;
    app = std::make_unique<CKivoroApp>(std::move(c));
    started = false;
    CKivoroParent& w = makeParent();
    FakeBridge bridge(journal);
    kvapp::setMainPageBridge(&bridge);
    // Four queued onOpenURL messages, one popped per dispatch of 272: only the two web addresses
    // are opened, the empty one opens nothing, and the file address is refused with a log line.
    bridge.queue = {{"onOpenURL", "\"https://kivoro.test/help\""},
                    {"onOpenURL", "\"\""},
                    {"onOpenURL", "'file:///etc/passwd'"},
                    {"onOpenURL", "\"http://a.test/$(reboot)\""}};
    for (int i = 0; i < 4; ++i) w.dispatchNotification(272);
    // Every message is taken off the queue, whether it is opened or refused.
    EXPECT_TRUE(bridge.queue.empty());
    EXPECT_EQ(rec.opened,
              (std::vector<std::string>{"https://kivoro.test/help", "http://a.test/$(reboot)"}));
    EXPECT_TRUE(home.logHas("refusing to open 'file:///etc/passwd'"));
}

TEST_F(Parent, PageMessagesGoThroughThePublishedBridge) {
    CKivoroParent& w = makeParent();
    FakeBridge bridge(journal);
    kvapp::setMainPageBridge(&bridge);
    journal.take();
    // Codes 593, 594 and 608 go out as plain messages with a true or false payload, and 322 goes
    // out as a JSON menuClick, all through the bridge published above.
    for (int code : {593, 594, 608, 322}) w.dispatchNotification(code);
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"send miniPlayerMode true",
                                                       "send miniPlayerMode false",
                                                       "send updateAvailable true",
                                                       "sendJSON menuClick \"about\""}));
}

TEST_F(Parent, GoodbyeAndCloseHideTheWindowAndQuit) {
    CKivoroParent& w = makeParent();
    for (int code : {265, 337}) {
        // The window is made visible again before each code, so each code is seen to hide it, and
        // each adds exactly one quit on the host.
        w.setVisible(true);
        const int quitsBefore = host.quits;
        w.dispatchNotification(code);
        EXPECT_FALSE(w.isVisible()) << code;
        EXPECT_EQ(host.quits, quitsBefore + 1) << code;
    }
}

TEST_F(Parent, APageLoadTakesThePlayingTrackButLogsNoPlay) {
    CKivoroParent& w = makeParent();
    app->getOrCreateServiceClient();
    app->handlePlayerHello("iTunes");
    player.playing = true;
    player.current = {{"TrackTitle", "Now Playing"}};
    window->takeCodes();
    // With a service client and a playing player, the page load sends the window only code 273 and
    // fills in the current track, yet logs no play to the service.
    w.dispatchNotification(549);
    EXPECT_EQ(window->takeCodes(), std::vector<int>{273});
    EXPECT_EQ(window->getCurrentTrack().at("TrackTitle"), "Now Playing");
    EXPECT_EQ(service.count("logTrackPlay"), 0);
}

TEST_F(Parent, ShowKivoroRestoresThePlayerWindowOrLogsItsAbsence) {
    CKivoroParent& w = makeParent();
    // No player window exists yet, so the call only logs that the handle is missing.
    w.showKivoro();
    EXPECT_TRUE(home.logHasAt(3, "CKivoroParent::showKivoro: unable to get iTunes' handle."));
    const auto player = desk.addWindow("iTunes", "iTunes", {0, 0, 800, 600});
    desk.setState(player, desktop::ShowState::kMinimized);
    // Added after the player, so it sits above it until showKivoro restores the minimised player
    // and raises it to the top.
    desk.addWindow("Other", "Other", {});
    w.showKivoro();
    desktop::ShowState state;
    ASSERT_TRUE(desk.getState(player, &state));
    EXPECT_EQ(state, desktop::ShowState::kNormal);
    EXPECT_EQ(desk.topWindow(), player);
}

TEST_F(Parent, MagicSpellAnswersOnlyWithAPlayer) {
    CKivoroParent& w = makeParent();
    FakeBridge bridge(journal);
    kvapp::setMainPageBridge(&bridge);
    journal.take();
    // Before any player hello, nothing is sent and the missing connection is logged; after the
    // hello, a single magicResult goes out.
    w.dispatchNotification(613);
    EXPECT_TRUE(journal.take().empty());
    EXPECT_TRUE(home.logHas("CKivoroParent::_processMagicSpell: no connection to iTunes."));
    app->handlePlayerHello("iTunes");
    w.dispatchNotification(613);
    EXPECT_EQ(journal.take(), std::vector<std::string>{"send magicResult \"done\""});
    // Every player object created while answering is released again.
    EXPECT_EQ(player.creates, player.releases);
}

TEST_F(Parent, TheLaidOutWindowShowsItsPageOverTheContentArea) {
    // JUCE windows need an X display; without one, the test is skipped rather than failed.
    if (!haveDisplay()) GTEST_SKIP() << "needs an X display (CI runs under xvfb)";
    CKivoroParent& w = makeParent();
    ASSERT_TRUE(w.createPages());
    // After each width change, the page still covers the width of the content area from its top
    // edge.
    for (const int code : {336, 338}) {  // compact, then the normal width
        w.dispatchNotification(code);
        EXPECT_TRUE(page->component().isShowing()) << code;
        EXPECT_EQ(page->component().getWidth(), w.getContentComponent()->getWidth()) << code;
        EXPECT_EQ(page->component().getY(), 0) << code;
    }
    EXPECT_EQ(w.getWindowBounds().width, 310);
}

TEST_F(Parent, PagesControllersAndTheirOrderOfDestruction) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X display (CI runs under xvfb)";
    CKivoroParent& w = makeParent();
    ASSERT_TRUE(w.createPages());
    // Created off-screen at (-1000, -1000), 310 wide and 600 high, yet visible and registered on
    // the desktop.
    EXPECT_EQ(w.getWindowBounds(), (desktop::WindowRect{-1000, -1000, 310, 600}));
    EXPECT_TRUE(w.isVisible());
    EXPECT_NE(w.desktopId(), 0u);
    ASSERT_NE(w._getController("Prefs"), nullptr);
    journal.take();
    // Code 288 is broadcast; Prefs writes nothing to the journal, so only the two engine
    // controllers and the page appear, in that order.
    w.dispatchNotification(288);
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"Clean Up 288", "Album Art 288",
                                                       "Main 288"}));
    w.showPage("file:///x/connecting_de.html");
    // Asking again for the address already shown does not navigate a second time, while
    // showStartPage navigates to the start address.
    w.showPage("file:///x/connecting_de.html");  // already shown
    w.showStartPage();
    EXPECT_EQ(journal.take(), (std::vector<std::string>{
                                  "navigate file:///x/connecting_de.html",
                                  "navigate " + w.getStartAddress()}));
    const auto id = w.desktopId();
    // Destruction deletes the engine controllers in reverse order, then deletes the page after the
    // bridge is unpublished, and takes the window off the desktop.
    parent.reset();
    EXPECT_EQ(journal.take(),
              (std::vector<std::string>{"delete Album Art", "delete Clean Up",
                                        "delete Main; bridge none"}));
    EXPECT_EQ(desk.findWindow("KivoroParent", "Kivoro"), 0u);
    (void)id;
}

TEST_F(Parent, TheFirstZOrderRequestPutsThePlayerBehindTheWindow) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X display (CI runs under xvfb)";
    const auto player = desk.addWindow("iTunes", "iTunes", {0, 0, 800, 600});
    CKivoroParent& w = makeParent();
    ASSERT_TRUE(w.createPages());
    // The player is on top before the request; the first request brings the own window above it,
    // to index 0.
    desk.setForeground(player);  // the player on top
    app->handlePlayerHello("iTunes");
    EXPECT_TRUE(w.zOrderBehindWindow("iTunes", "iTunes"));
    const auto windows = desk.windows();
    ASSERT_GE(windows.size(), 2u);
    EXPECT_EQ(windows[0].id, w.desktopId());
    EXPECT_EQ(windows[1].id, player);
    // "appBroughtToFront" went to the plug-in's side (no pipe in this run).
    EXPECT_TRUE(home.logHas("CKivoroApp::sendIPCMessage: not connected to iTunes."));
}

TEST_F(Parent, AHostFailureLeavesNoControllersAndNoBridge) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X display (CI runs under xvfb)";
    // Set before makeParent because the page copies it when it is made; createBrowser then throws.
    failHost = true;
    CKivoroParent& w = makeParent();
    // The failure propagates out of createPages and leaves neither a Prefs controller nor a
    // published bridge.
    EXPECT_THROW(w.createPages(), kvapp::BrowserHostFailure);
    EXPECT_EQ(w._getController("Prefs"), nullptr);
    EXPECT_FALSE(kvapp::withMainPageBridge([](kvapp::PageBridge&) {}));
    w.dispatchNotification(256);  // reaches nobody, breaks nothing
}

// --- the preferences controller ------------------------------------------------

class Prefs : public kvtest::AppFixture {
protected:
    void SetUp() override {
        desk.addWindow("iTunes", "iTunes", {});
        start({"--no-itunes"});
        // Waits for service state 2, then drops the window codes from start-up, so each test sees
        // only its own codes.
        ASSERT_TRUE(eventually([&] { return app->getServiceState() == 2; }));
        window->takeCodes();
        // The controller talks to the fixture's bridge directly and gets its preferences text from
        // the lambda.
        controller = std::make_unique<KivoroControllerPrefs>(
            *app, &bridge, [] { return std::string("{\"a\":1}"); });
    }
    FakeBridge bridge{journal};
    std::unique_ptr<KivoroControllerPrefs> controller;
};

TEST_F(Prefs, MenuClickAndPreferencesTab) {
    journal.take();
    // Code 320 sends a menuClick for preferences, 548 sends the preferences JSON from the lambda,
    // and 400 sends nothing.
    controller->ApplicationNotify(320);
    controller->ApplicationNotify(548);
    controller->ApplicationNotify(400);
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"sendJSON menuClick \"preferences\"",
                                                       "sendJSON preferences {\"a\":1}"}));
}

TEST_F(Prefs, ANewKeyIsStoredLoggedInWithAndAnnounced) {
    // A new serialNumber goes into the Serial setting and configures the service once, after which
    // the window gets 304 and 528; booleans are stored as "1" or "0", and language is stored under
    // languagePreference.
    bridge.queue = {{"onSetPreferences",
                     "{\"serialNumber\":\"KEY-7\",\"normalizeAnd\":true,\"language\":\"it-IT\"}"}};
    controller->ApplicationNotify(513);
    EXPECT_EQ(app->getUserSetting("Serial"), "KEY-7");
    EXPECT_EQ(service.count("configure KEY-7"), 1);
    EXPECT_EQ(window->takeCodes(), (std::vector<int>{304, 528}));
    EXPECT_EQ(app->getStringPreference("normalizeAnd"), "1");
    EXPECT_EQ(app->getStringPreference("languagePreference"), "it-IT");
    EXPECT_EQ(app->getStringPreference("serialNumber"), "KEY-7");
}

TEST_F(Prefs, AFailedLoginRaisesNothingButStoresThePreferences) {
    // With a login result of 2, the window gets no codes, but the other keys are still stored.
    service.loginResults = {2};
    bridge.queue = {{"onSetPreferences", "{\"serialNumber\":\"KEY-8\",\"tagComments\":false}"}};
    controller->ApplicationNotify(513);
    EXPECT_TRUE(window->takeCodes().empty());
    EXPECT_EQ(app->getStringPreference("tagComments"), "0");
}

TEST_F(Prefs, BadPayloadsAreLoggedOrIgnored) {
    // A cut-off object, a non-object and an object followed by trailing text; two of the three are
    // logged as invalid, and all three are popped off the queue.
    bridge.queue = {{"onSetPreferences", "{\"tagComments\":"},
                    {"onSetPreferences", "[1,2]"},
                    {"onSetPreferences", "{\"a\":1} trailing"}};
    for (int i = 0; i < 3; ++i) controller->ApplicationNotify(513);
    EXPECT_EQ(home.logCount("KivoroControllerPrefs::ApplicationNotify: invalid setPrererences payload"), 2);
    EXPECT_EQ(app->getStringPreference("tagComments"), "0");
    EXPECT_TRUE(bridge.queue.empty());
}

// "\u0000" is valid JSON, but no stored text can hold it: such a value is
// refused whole, never stored cut short at the NUL.
TEST_F(Prefs, TextsWithANulAreRefusedNotCutShort) {
    // Each key that holds a NUL is refused on its own, logged once, and leaves its stored value
    // unchanged (Serial stays OLD, defaultTab keeps PipeHomeTab), while hideTips from the same
    // payload is still stored.
    app->setUserSetting("Serial", "OLD");
    bridge.queue = {{"onSetPreferences",
                     "{\"serialNumber\":\"KEY-9\\u0000-rest\",\"defaultTab\":\"Pipe\\u0000\","
                     "\"hideTips\":true}"}};
    controller->ApplicationNotify(513);
    EXPECT_EQ(app->getUserSetting("Serial"), "OLD");
    EXPECT_EQ(service.count("configure KEY-9"), 0);
    EXPECT_TRUE(window->takeCodes().empty());
    EXPECT_EQ(app->getStringPreference("serialNumber"), "");
    EXPECT_EQ(app->getStringPreference("defaultTab"), "PipeHomeTab");
    EXPECT_EQ(app->getStringPreference("hideTips"), "1");
    EXPECT_EQ(home.logCount("KivoroControllerPrefs::ApplicationNotify: refusing \"serialNumber\""),
              1);
    EXPECT_EQ(home.logCount("refusing \"defaultTab\""), 1);
}

TEST_F(Prefs, AnEmptyKeyIsNotStored) {
    app->setUserSetting("Serial", "OLD");
    // An empty serialNumber leaves Serial as it was, while the other keys of the payload are still
    // applied.
    bridge.queue = {{"onSetPreferences", "{\"serialNumber\":\"\",\"hideTips\":true}"}};
    controller->ApplicationNotify(513);
    EXPECT_EQ(app->getUserSetting("Serial"), "OLD");
    EXPECT_EQ(app->getStringPreference("hideTips"), "1");
}

}  // namespace
