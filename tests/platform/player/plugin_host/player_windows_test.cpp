// The player process's window system: the changes a window procedure is
// told of, the chain of procedures, the loop's timers and the drawing.
#include "platform/player/plugin_host/player_windows.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace playerwin;

// Every WindowPos that reaches recordingProc, in arrival order; each test step clears it first.
std::vector<WindowPos> g_told;
// The procedure that recordingProc replaced, so that each change is passed on down the chain.
WindowProc g_previous = nullptr;

// Records the change, then forwards it, so the procedures behind it in the chain still see every
// change.
void recordingProc(WindowId window, const WindowPos& pos) {
    g_told.push_back(pos);
    PlayerWindows::callWindowProc(g_previous, window, pos);
}

class PlayerWindowsTest : public ::testing::Test {
protected:
    // The window starts at 10,20 with size 300x400. The assertion that the replaced procedure is
    // defWindowProc shows that no earlier test left a procedure installed on the shared instance.
    void SetUp() override {
        g_told.clear();
        window_ = windows_.createTopLevel("iTunes", "iTunes", {10, 20, 300, 400});
        ASSERT_NE(window_, 0u);
        g_previous = windows_.setWindowProc(window_, &recordingProc);
        ASSERT_EQ(g_previous, &PlayerWindows::defWindowProc);
    }
    // Turns the manual clock off and destroys the window, so the next test's shared PlayerWindows
    // starts without them.
    void TearDown() override {
        windows_.useManualClock(false);
        windows_.destroy(window_);
    }
    // One process-wide instance, shared by every test here.
    PlayerWindows& windows_ = PlayerWindows::instance();
    WindowId window_ = 0;
};

TEST_F(PlayerWindowsTest, TellsTheProcedureWhatChangedAndWhatDidNot) {
    struct Case {
        const char* name;
        WindowPos request;
        WindowRect after;
        unsigned told;
    };
    // The cases run in order, and each starts from the rectangle the previous one left. "same
    // place, restacked" asks for the current rectangle with no flags, and is told NoMove|NoSize
    // because nothing moved, but not NoZOrder because a restack was asked for. "move only" passes
    // a size of 0,0 under NoSize and keeps 310x410.
    const Case cases[] = {
        {"move and size", {11, 21, 310, 410, kSwpNoZOrder}, {11, 21, 310, 410}, kSwpNoZOrder},
        {"move only",
         {50, 60, 0, 0, kSwpNoSize | kSwpNoZOrder},
         {50, 60, 310, 410},
         kSwpNoSize | kSwpNoZOrder},
        {"same place, restacked",
         {50, 60, 310, 410, 0},
         {50, 60, 310, 410},
         kSwpNoMove | kSwpNoSize},
        {"hide",
         {0, 0, 0, 0, kSwpNoMove | kSwpNoSize | kSwpNoZOrder | kSwpHideWindow},
         {50, 60, 310, 410},
         kSwpNoMove | kSwpNoSize | kSwpNoZOrder | kSwpHideWindow},
        {"show",
         {0, 0, 0, 0, kSwpNoMove | kSwpNoSize | kSwpNoZOrder | kSwpShowWindow},
         {50, 60, 310, 410},
         kSwpNoMove | kSwpNoSize | kSwpNoZOrder | kSwpShowWindow},
    };
    for (const Case& c : cases) {
        g_told.clear();
        ASSERT_TRUE(windows_.setWindowPos(window_, c.request)) << c.name;
        ASSERT_EQ(g_told.size(), 1u) << c.name;
        EXPECT_EQ(g_told[0].flags, c.told) << c.name;
        WindowRect rect;
        ASSERT_TRUE(windows_.getRect(window_, &rect));
        EXPECT_EQ(rect, c.after) << c.name;
        // The position handed to the procedure carries the whole resulting rectangle, even where
        // the request held zeros (hide and show).
        EXPECT_EQ((WindowRect{g_told[0].x, g_told[0].y, g_told[0].cx, g_told[0].cy}), c.after)
            << c.name;
    }
    // The player's own procedure, at the end of the chain, saw them all.
    EXPECT_EQ(windows_.positionsSeen(window_).size(), std::size(cases));
    // An unknown window id is refused: setWindowPos answers false and setWindowProc answers null.
    EXPECT_FALSE(windows_.setWindowPos(window_ + 12345, {}));
    EXPECT_EQ(windows_.setWindowProc(window_ + 12345, &recordingProc), nullptr);
}

TEST_F(PlayerWindowsTest, ShowStatesAndChangesMadeOnTheDesktopReachTheProcedure) {
    ASSERT_TRUE(windows_.showWindow(window_, ShowState::kMaximized, {0, 0, 1280, 1000}));
    ShowState state;
    ASSERT_TRUE(windows_.getPlacement(window_, &state));
    EXPECT_EQ(state, ShowState::kMaximized);
    ASSERT_TRUE(windows_.showWindow(window_, ShowState::kMinimized));
    WindowRect rect;
    ASSERT_TRUE(windows_.getRect(window_, &rect));
    // A minimized window keeps only a short strip of height.
    EXPECT_LT(rect.height, 50);
    ASSERT_TRUE(windows_.getPlacement(window_, &state));
    EXPECT_EQ(state, ShowState::kMinimized);
    // There is one notification per showWindow; the first, maximizing, has no flags set because it
    // moved, sized and restacked the window.
    ASSERT_EQ(g_told.size(), 2u);
    EXPECT_EQ(g_told[0].flags, 0u);

    // Another program restores and places the window on the shared desktop.
    g_told.clear();
    // Changes that another program makes on the desktop are delivered only when the loop runs; the
    // state change and the new rectangle arrive as a single notification.
    windows_.desktop().setState(window_, ShowState::kNormal);
    windows_.desktop().setRect(window_, {5, 6, 700, 500});
    windows_.runFor(0);
    ASSERT_EQ(g_told.size(), 1u);
    EXPECT_EQ(g_told[0].flags, kSwpNoZOrder);
    EXPECT_EQ((WindowRect{g_told[0].x, g_told[0].y, g_told[0].cx, g_told[0].cy}),
              (WindowRect{5, 6, 700, 500}));
    ASSERT_TRUE(windows_.getPlacement(window_, &state));
    EXPECT_EQ(state, ShowState::kNormal);
    // A second run delivers nothing, because the desktop change was already reported.
    windows_.runFor(0);  // nothing new
    EXPECT_EQ(g_told.size(), 1u);
}

TEST_F(PlayerWindowsTest, TimersTickOnTheLoopsClockAndStopWhenKilled) {
    // With the manual clock, time advances only through runFor, so the tick times are exact.
    windows_.useManualClock(true);
    const std::int64_t start = windows_.nowMs();
    std::vector<std::int64_t> ticks;
    TimerId timer = 0;
    // The callback kills its own timer on the third tick, from inside the tick.
    timer = windows_.setTimer(75, [&] {
        ticks.push_back(windows_.nowMs() - start);
        if (ticks.size() == 3) windows_.killTimer(timer);
    });
    ASSERT_NE(timer, 0u);
    // 74 ms is one short of the 75 ms period, so nothing fires yet.
    windows_.runFor(74);
    EXPECT_TRUE(ticks.empty());
    windows_.runFor(1000);
    // Ticks come at 75, 150 and 225; after the kill, nothing more fires in the rest of the 1000
    // ms.
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{75, 150, 225}));
    EXPECT_EQ(windows_.timerCount(), 0u);
    // 74 + 1000: runFor advances the clock by the full amount asked for, even when no timers
    // remain.
    EXPECT_EQ(windows_.nowMs() - start, 1074);
    // A zero period is refused with the id 0.
    EXPECT_EQ(windows_.setTimer(0, [] {}), 0u);
}

TEST_F(PlayerWindowsTest, PostedCallsRunOnTheLoopUnlessCancelled) {
    int ran = 0;
    // The two variables serve only as distinct addresses for post and cancelPosts; their values
    // play no part.
    const int owner = 0, other = 0;
    windows_.post(&owner, [&] { ran += 1; });
    windows_.post(&other, [&] { ran += 10; });
    // This cancels only the call posted under owner's address; posting itself runs nothing, as the
    // check of ran shows.
    windows_.cancelPosts(&owner);
    EXPECT_EQ(ran, 0);
    windows_.runFor(0);
    EXPECT_EQ(ran, 10);
}

TEST_F(PlayerWindowsTest, BitmapsAreReadBottomUpAndDrawnClipped) {
    // A child surface 4 pixels wide and 3 high.
    const WindowId child = windows_.createChild("visual", 4, 3);
    // 2 x 2, 24 bits per pixel, rows padded to 8 bytes, bottom row first.
    const std::uint8_t bits[] = {
        0x03, 0x00, 0x00, 0x04, 0x00, 0x00, 0, 0,  // bottom: blue 3, blue 4
        0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0, 0,  // top: red 1, green 2
    };
    const BitmapId bitmap = windows_.createBitmap(2, 2, bits, sizeof bits);
    ASSERT_NE(bitmap, 0u);
    // Two rows padded to 8 bytes need 16 bytes, so 15 is too few.
    EXPECT_EQ(windows_.createBitmap(2, 2, bits, sizeof bits - 1), 0u);  // short
    EXPECT_EQ(windows_.createBitmap(0, 2, bits, sizeof bits), 0u);
    // Makes exactly the next creation fail, even though its arguments are valid.
    windows_.failNextBitmap();
    EXPECT_EQ(windows_.createBitmap(2, 2, bits, sizeof bits), 0u);
    // A fill rectangle that starts outside and reaches past the child is clipped to it, so all 12
    // pixels turn white.
    ASSERT_TRUE(windows_.fillRect(child, {-5, -5, 100, 100}, 0xFFFFFF));
    // At x=3 only the bitmap's left column fits, and at y=-1 its top row falls outside; so only
    // the bottom-left pixel lands, at (3,0).
    ASSERT_TRUE(windows_.drawBitmap(child, 3, -1, bitmap));
    const std::vector<std::uint32_t> expected = {
        0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x000003,  // the bitmap's bottom row, its left half
        0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,  //
        0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
    };
    std::vector<std::uint32_t> got;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) got.push_back(windows_.pixel(child, x, y));
    EXPECT_EQ(got, expected);
    // Drawn at 0,1, the top row lands on y=1 and the bottom row on y=2: the bottom-up rows are
    // flipped for display.
    ASSERT_TRUE(windows_.drawBitmap(child, 0, 1, bitmap));
    EXPECT_EQ(windows_.pixel(child, 0, 1), 0x010000u);
    EXPECT_EQ(windows_.pixel(child, 1, 1), 0x000200u);
    EXPECT_EQ(windows_.pixel(child, 0, 2), 0x000003u);
    EXPECT_EQ(windows_.pixel(child, 1, 2), 0x000004u);
    EXPECT_TRUE(windows_.deleteBitmap(bitmap));
    // Once the bitmap is deleted, drawing it fails.
    EXPECT_FALSE(windows_.drawBitmap(child, 0, 0, bitmap));
    windows_.destroy(child);
}

}  // namespace
