// The notification routing table and the z-order throttle.
#include <gtest/gtest.h>

#include "app/window/notification_dispatcher.h"
#include "app/window/zorder_keeper.h"
#include "tests/app/shell/app_test_support.h"
#include "tests/app/window/window_fakes.h"
#include "utl/log/syslog.h"

namespace {

using kvapp::WindowAction;
using kvtest::Journal;

// Maps each action to the word the host writes to the journal; any value outside the listed cases
// yields "?", so an unmapped action still shows up as a mismatch in the comparison.
const char* actionName(WindowAction a) {
    switch (a) {
        case WindowAction::kHideAndQuit: return "hideAndQuit";
        case WindowAction::kOpenUrlFromPage: return "openUrl";
        case WindowAction::kMenuAbout: return "menuAbout";
        case WindowAction::kCompact: return "compact";
        case WindowAction::kExpand: return "expand";
        case WindowAction::kPageLoadedBegin: return "pageLoadedBegin";
        case WindowAction::kPageLoadedEnd: return "pageLoadedEnd";
        case WindowAction::kMiniPlayerOn: return "miniOn";
        case WindowAction::kMiniPlayerOff: return "miniOff";
        case WindowAction::kUpdateAvailable: return "updateAvailable";
        case WindowAction::kMagicSpell: return "magicSpell";
    }
    return "?";
}

// Host that journals each action as "window <name>" in the same journal as the controllers, so a
// single journal shows the whole order of one dispatch; the dispatcher reads connected through
// isConnectedToService, and it starts true.
class RecordingHost : public kvapp::DispatchHost {
public:
    explicit RecordingHost(Journal& j) : j_(j) {}
    void perform(WindowAction a) override { j_.add(std::string("window ") + actionName(a)); }
    bool isConnectedToService() const override { return connected; }
    bool connected = true;

private:
    Journal& j_;
};

// Adds four recording controllers in the order Clean Up, Album Art, Prefs, Main; broadcasts reach
// them in that order, and toAll lists its expected lines in the same order.
class Routing : public ::testing::Test {
protected:
    Routing() {
        for (const char* n : {"Clean Up", "Album Art", "Prefs", "Main"})
            dispatcher.add(std::make_unique<kvtest::RecordingController>(n, journal));
    }
    Journal journal;
    RecordingHost host{journal};
    // Declared after journal and host because members are constructed in declaration order, so
    // both exist when the dispatcher is built.
    kvapp::NotificationDispatcher dispatcher{host};
};

struct Route {
    int code;
    std::vector<std::string> events;
};

// Builds the expected lines for a code sent to every controller; for example, 999 gives "Clean Up
// 999", "Album Art 999", "Prefs 999" and "Main 999".
std::vector<std::string> toAll(int code) {
    std::vector<std::string> out;
    for (const char* n : {"Clean Up", "Album Art", "Prefs", "Main"})
        out.push_back(std::string(n) + " " + std::to_string(code));
    return out;
}

TEST_F(Routing, EveryCodeReachesWhoTheTableSays) {
    // Codes with a single receiver: a host action, one named controller, or nobody at all (307,
    // 308 and 310 produce no line).
    std::vector<Route> table = {
        {265, {"window hideAndQuit"}},
        {337, {"window hideAndQuit"}},
        {272, {"window openUrl"}},
        {305, {"Clean Up 305"}},
        {306, {"Clean Up 306"}},
        {312, {"Clean Up 312"}},
        {307, {}},
        {308, {}},
        {310, {}},
        {320, {"Prefs 320"}},
        {322, {"window menuAbout"}},
        {336, {"window compact"}},
        {338, {"window expand"}},
        {593, {"window miniOn"}},
        {594, {"window miniOff"}},
        {608, {"window updateAvailable"}},
        {613, {"window magicSpell"}},
    };
    // Each of these codes, including an unknown one such as 999, is broadcast to all four
    // controllers, and nothing reaches the host.
    for (int code : {256, 257, 258, 261, 262, 263, 264, 273, 274, 288, 304, 353, 354, 355, 375,
                     385, 400, 401, 403, 513, 528, 547, 548, 999})
        table.push_back({code, toAll(code)});
    for (const auto& r : table) {
        // Drops whatever the previous code wrote, so each comparison sees only the lines for this
        // code.
        journal.take();
        dispatcher.dispatch(r.code);
        EXPECT_EQ(journal.take(), r.events) << "code " << r.code;
    }
}

TEST_F(Routing, PreferencesFromTheTrayNeedTheService) {
    // In the table test, code 320 reaches Prefs only because connected defaults to true; with it
    // false, the dispatch produces no line.
    host.connected = false;
    dispatcher.dispatch(320);
    EXPECT_TRUE(journal.take().empty());
}

TEST_F(Routing, PageLoadGivesEachControllerItsThreeCodesInTurn) {
    // Code 549 puts the host's begin and end actions around the controllers' codes; each
    // controller gets 400, 547 and 548 before the next controller gets any.
    dispatcher.dispatch(549);
    std::vector<std::string> expected = {"window pageLoadedBegin"};
    for (const char* n : {"Clean Up", "Album Art", "Prefs", "Main"})
        for (int c : {400, 547, 548}) expected.push_back(std::string(n) + " " + std::to_string(c));
    expected.push_back("window pageLoadedEnd");
    EXPECT_EQ(journal.take(), expected);
}

TEST(RoutingWithoutControllers, ACodeForAMissingControllerGoesNowhere) {
    Journal journal;
    RecordingHost host(journal);
    kvapp::NotificationDispatcher d(host);
    d.add(std::make_unique<kvtest::RecordingController>("Prefs", journal));
    // Code 305 has Clean Up as its only receiver; when Clean Up is absent, the code is not passed
    // on to Prefs, and find returns null for the absent name.
    d.dispatch(305);
    EXPECT_TRUE(journal.take().empty());
    EXPECT_EQ(d.find("Clean Up"), nullptr);
    EXPECT_NE(d.find("Prefs"), nullptr);
}

// Who takes the page's peek events off its queue: the window itself for
// "onOpenURL", the preferences controller for "onSetPreferences", and the
// engine's controllers for theirs; the page takes none.
TEST(PageEventTakers, OnlyCodesThatReachATakerAreTaken) {
    Journal journal;
    RecordingHost host(journal);
    kvapp::NotificationDispatcher d(host);
    // Prefs takes only 513 and Page takes nothing, so the codes checked below are taken by no one,
    // while 272 is taken for the window itself.
    struct Prefs : kvtest::RecordingController {
        using RecordingController::RecordingController;
        bool takesPageEvent(int code) const override { return code == 513; }
    };
    struct Page : kvtest::RecordingController {
        using RecordingController::RecordingController;
        bool takesPageEvent(int) const override { return false; }
    };
    d.add(std::make_unique<Prefs>("Prefs", journal));
    d.add(std::make_unique<Page>("Main", journal));
    for (int code : {262, 257, 258, 264, 353, 261, 263, 401})
        EXPECT_FALSE(d.takesPageEvent(code)) << code;
    EXPECT_TRUE(d.takesPageEvent(272));
    EXPECT_TRUE(d.takesPageEvent(513));
    // An engine controller that keeps what it is sent takes its codes.
    d.add(std::make_unique<kvtest::RecordingController>("Clean Up", journal));
    EXPECT_TRUE(d.takesPageEvent(257));
}

TEST_F(Routing, ControllersGoLastFirstAndThePageIsHandedBack) {
    // Empties the journal so that only the deletions made by clearExcept are compared.
    journal.take();
    // The controllers other than Main are deleted in reverse order of adding; Main is moved out to
    // the caller rather than deleted, which leaves the dispatcher empty.
    auto page = dispatcher.clearExcept("Main");
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"delete Prefs", "delete Album Art",
                                                       "delete Clean Up"}));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->getControllerName(), "Main");
    EXPECT_EQ(dispatcher.size(), 0u);
}

// --- z-order -----------------------------------------------------------------

class ZOrder : public ::testing::Test {
protected:
    // The player window is added first and the own window second, so order() starts as {own,
    // player}; index 0 is the top of the stack.
    ZOrder() {
        player = desk.addWindow("iTunes", "iTunes", {0, 0, 800, 600});
        own = desk.addWindow("KivoroParent", "Kivoro", {800, 5, 310, 590});
        keeper.setOwnWindow(own);
        utl::setlogmask(255);
    }
    std::vector<desktop::WindowId> order() {
        std::vector<desktop::WindowId> ids;
        for (const auto& w : desk.windows()) ids.push_back(w.id);
        return ids;
    }
    kvtest::AppHome home;
    desktop::StandInDesktop desk;
    bool initialising = false, connected = true;
    // The clock in milliseconds as returned through the clock hook; lastChangeMs reports this
    // value, and tests move it forward or back to step into or past the throttle.
    std::int64_t now = 5000000;
    int broughtToFront = 0;
    std::vector<std::string> sent;
    // The hooks, in order: the initialising flag, the service connection, the clock, the
    // bring-to-front counter and the sink for messages to the plug-in side.
    kvapp::ZOrderKeeper keeper{desk,
                               {[this] { return initialising; }, [this] { return connected; },
                                [this] { return now; }, [this] { ++broughtToFront; },
                                [this](const std::string& s) { sent.push_back(s); }}};
    desktop::WindowId player = 0, own = 0;
};

TEST_F(ZOrder, RequestsWaitForInitialisationAndThePlayer) {
    initialising = true;
    // A request made while initialising returns true and still leaves lastChangeMs at 0, even
    // after recordChange.
    keeper.recordChange();
    EXPECT_TRUE(keeper.zOrderBehindWindow("iTunes", "iTunes"));
    EXPECT_EQ(keeper.lastChangeMs(), 0);
    EXPECT_TRUE(home.logHas("CKivoroParent::zOrderBehindWindow: ignoring request until app is initialized"));
    initialising = false;
    // Past initialisation but not connected, zOrderBehindMe is also accepted and logged, yet it
    // neither counts as the first request nor sends anything.
    connected = false;
    EXPECT_TRUE(keeper.zOrderBehindMe("iTunes", "iTunes"));
    EXPECT_TRUE(home.logHas("ignoring zOrderBehindMe() request until app is connected to iTunes"));
    EXPECT_FALSE(keeper.firstDone());
    EXPECT_TRUE(sent.empty());
}

TEST_F(ZOrder, TheFirstRequestBringsTheWindowToTheFront) {
    // The first accepted request only brings the own window forward through the hook and sets
    // firstDone; the stacking order is left as it was.
    EXPECT_TRUE(keeper.zOrderBehindWindow("iTunes", "iTunes"));
    EXPECT_EQ(broughtToFront, 1);
    EXPECT_TRUE(keeper.firstDone());
    EXPECT_EQ(order(), (std::vector<desktop::WindowId>{own, player}));  // unchanged
}

TEST_F(ZOrder, BehindMePutsThePlayerBelowAndTellsThePlugin) {
    // With the player on top, zOrderBehindMe puts the player below the own window, sends
    // "appBroughtToFront" and sets lastChangeMs to now.
    desk.setForeground(player);
    EXPECT_TRUE(keeper.zOrderBehindMe("iTunes", "iTunes"));
    EXPECT_EQ(order(), (std::vector<desktop::WindowId>{own, player}));
    EXPECT_EQ(sent, std::vector<std::string>{"appBroughtToFront"});
    EXPECT_EQ(keeper.lastChangeMs(), now);
}

TEST_F(ZOrder, MovesFiveHundredMillisecondsApartChangeTheOrderOnce) {
    // Uses up the first request, which never reorders, so the calls that follow take the
    // reordering path.
    keeper.zOrderBehindWindow("iTunes", "iTunes");  // the first one
    now += 2000;
    // 2000 ms after the first request, the own window goes behind the player.
    EXPECT_TRUE(keeper.zOrderBehindWindow("iTunes", "iTunes"));
    EXPECT_EQ(order(), (std::vector<desktop::WindowId>{player, own}));
    desk.setForeground(own);
    // Only 500 ms after the last change, the request still reports true, but the order made by
    // setForeground stays.
    now += 500;
    EXPECT_TRUE(keeper.zOrderBehindWindow("iTunes", "iTunes"));
    EXPECT_EQ(order(), (std::vector<desktop::WindowId>{own, player}));  // throttled
    // Now 1001 ms after the last actual move (501 ms after the throttled one), so the own window
    // again goes behind the player.
    now += 501;
    EXPECT_TRUE(keeper.zOrderBehindWindow("iTunes", "iTunes"));
    EXPECT_EQ(order(), (std::vector<desktop::WindowId>{player, own}));
}

TEST_F(ZOrder, AMissingWindowFails) {
    keeper.zOrderBehindWindow("iTunes", "iTunes");
    // A window name that is not on the desktop makes the request fail and is logged; an empty
    // class name makes zOrderBehindMe fail as well.
    EXPECT_FALSE(keeper.zOrderBehindWindow("iTunes", "Other"));
    EXPECT_TRUE(home.logHasAt(3, "CKivoroParent::zOrderBehindWindow: Other window not found"));
    EXPECT_FALSE(keeper.zOrderBehindMe("", "iTunes"));
}

TEST_F(ZOrder, AClockThatWentBackDoesNotThrottle) {
    keeper.zOrderBehindWindow("iTunes", "iTunes");
    now += 5000;
    keeper.zOrderBehindWindow("iTunes", "iTunes");
    desk.setForeground(own);
    // Now ends 2000 ms before the last change; this negative gap is not treated as too soon, so
    // the own window goes behind the player again.
    now -= 3000;  // before the last change
    keeper.zOrderBehindWindow("iTunes", "iTunes");
    EXPECT_EQ(order(), (std::vector<desktop::WindowId>{player, own}));
}

}  // namespace
