/*
 * Tests StandInDesktop, a model of top-level windows: lookup by exact class and title, stacking
 * order, show state, and two instances sharing one file. The order() helper reads windows() from
 * the top down, which the first stacking check confirms by listing the last-added window first.
 */
#include "platform/win/desktop/desktop_windows.h"

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

using desktop::ShowState;
using desktop::StandInDesktop;
using desktop::WindowId;

std::vector<WindowId> order(StandInDesktop& d) {
    std::vector<WindowId> ids;
    for (const auto& w : d.windows()) ids.push_back(w.id);
    return ids;
}

TEST(StandInDesktop, FindsByExactClassAndTitle) {
    StandInDesktop d;
    const WindowId player = d.addWindow("iTunes", "iTunes", {10, 20, 800, 600});
    d.addWindow("iTunes", "Other", {});
    EXPECT_EQ(d.findWindow("iTunes", "iTunes"), player);
    // Matching is exact and case-sensitive, and an empty title does not match the window titled
    // the same as its class.
    EXPECT_EQ(d.findWindow("itunes", "iTunes"), 0u);
    EXPECT_EQ(d.findWindow("iTunes", ""), 0u);
    desktop::WindowRect r;
    ASSERT_TRUE(d.getRect(player, &r));
    EXPECT_EQ(r, (desktop::WindowRect{10, 20, 800, 600}));
}

TEST(StandInDesktop, PlaceBelowAndForegroundChangeTheStackingOrder) {
    StandInDesktop d;
    const WindowId a = d.addWindow("A", "A", {});
    const WindowId b = d.addWindow("B", "B", {});
    const WindowId c = d.addWindow("C", "C", {});  // order: c b a
    ASSERT_EQ(order(d), (std::vector<WindowId>{c, b, a}));
    // Starting from c b a, c is moved directly under a, giving b a c. setForeground then lifts a
    // to the top, giving a b c.
    ASSERT_TRUE(d.placeBelow(c, a));
    EXPECT_EQ(order(d), (std::vector<WindowId>{b, a, c}));
    ASSERT_TRUE(d.setForeground(a));
    EXPECT_EQ(order(d), (std::vector<WindowId>{a, b, c}));
    EXPECT_EQ(d.topWindow(), a);
    EXPECT_EQ(d.windowBelow(a), b);
    // The bottom window has nothing below it and gives 0. Placing a window below itself or below
    // an unknown id fails.
    EXPECT_EQ(d.windowBelow(c), 0u);
    EXPECT_FALSE(d.placeBelow(a, a));
    EXPECT_FALSE(d.placeBelow(a, 999));
}

TEST(StandInDesktop, RestoreAndPlacementMakeTheWindowNormal) {
    StandInDesktop d;
    const WindowId p = d.addWindow("iTunes", "iTunes", {0, 0, 100, 100});
    d.setState(p, ShowState::kMaximized);
    // Restoring a maximized window leaves it normal. setPlacement sets the rectangle and also
    // returns a minimized window to normal.
    ASSERT_TRUE(d.restore(p));
    ShowState s;
    ASSERT_TRUE(d.getState(p, &s));
    EXPECT_EQ(s, ShowState::kNormal);
    d.setState(p, ShowState::kMinimized);
    ASSERT_TRUE(d.setPlacement(p, {0, 0, 490, 700}));
    desktop::WindowRect r;
    d.getRect(p, &r);
    EXPECT_EQ(r, (desktop::WindowRect{0, 0, 490, 700}));
    d.getState(p, &s);
    EXPECT_EQ(s, ShowState::kNormal);
    // Restoring an unknown id fails.
    EXPECT_FALSE(d.restore(12345));
}

TEST(StandInDesktop, TwoDesktopsOnOneFileShareTheirWindows) {
    kvtest::TempHome home;
    const std::string file = home.file("desktop.txt");
    // The two instances share one file. Each gets distinct ids and sees the other's windows,
    // stacking changes and removals.
    StandInDesktop player(file), app(file);
    const WindowId p = player.addWindow("iTunes", "iTunes", {5, 6, 700, 500});
    const WindowId own = app.addWindow("KivoroParent", "Kivoro", {});
    EXPECT_NE(p, own);
    EXPECT_EQ(app.findWindow("iTunes", "iTunes"), p);
    ASSERT_TRUE(app.placeBelow(own, p));
    EXPECT_EQ(player.topWindow(), p);
    EXPECT_EQ(player.windowBelow(p), own);
    player.removeWindow(p);
    EXPECT_EQ(app.findWindow("iTunes", "iTunes"), 0u);
}

}  // namespace
