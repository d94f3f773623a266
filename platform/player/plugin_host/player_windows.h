#pragma once
// The windowing of the player's process: its top-level window and the
// visualiser's drawing window, window procedures that a plug-in may replace,
// window properties, placement, timers and posted calls run by the process's
// message loop, and bitmaps drawn into a window's pixels.
//
// It is a shared library, so that the player and every plug-in library it
// loads see one window system, as every module of a process sees one
// windowing API. Top-level windows are published on the desktop
// (desktop::StandInDesktop, shared through KV_DESKTOP_FILE when that is set),
// where the main program finds, moves and restacks the player's window;
// runFor() notices such changes and sends them to the window's procedure
// like any other change.
//
// Threads: one user-interface thread makes every call, except post() and
// cancelPosts(), which any thread may call. mutex_ guards all state; window
// procedures, timer callbacks and posted calls run on the user-interface
// thread without it, so they may call back in.
// Ownership: windows live until destroy(); bitmaps until deleteBitmap().
// Failure: calls on an unknown window or bitmap return false, 0 or null, as
// the real calls do. failNextBitmap() makes the next bitmap creation fail,
// as a system short of resources does.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/desktop/desktop_windows.h"

#define KV_PLAYER_WINDOWS_API __attribute__((visibility("default")))

namespace playerwin {

using WindowId = std::uint64_t;  // 0: no window
using BitmapId = std::uint64_t;  // 0: no bitmap
using TimerId = std::uint64_t;   // 0: no timer
using desktop::ShowState;
using desktop::WindowRect;

// Flags of a position change (WM_WINDOWPOSCHANGED).
constexpr unsigned kSwpNoSize = 0x0001;
constexpr unsigned kSwpNoMove = 0x0002;
constexpr unsigned kSwpNoZOrder = 0x0004;
constexpr unsigned kSwpShowWindow = 0x0040;
constexpr unsigned kSwpHideWindow = 0x0080;

// The window's new position and what the change left alone.
struct WindowPos {
    int x = 0, y = 0, cx = 0, cy = 0;
    unsigned flags = 0;
};

// A window procedure, for the one message the system's code handles: the
// window's position, size, stacking or visibility changed.
using WindowProc = void (*)(WindowId window, const WindowPos& pos);

class KV_PLAYER_WINDOWS_API PlayerWindows {
public:
    // The process's window system.
    static PlayerWindows& instance();

    PlayerWindows();
    ~PlayerWindows();
    PlayerWindows(const PlayerWindows&) = delete;
    PlayerWindows& operator=(const PlayerWindows&) = delete;

    // --- Windows
    // A top-level window, shown, published on the desktop.
    WindowId createTopLevel(const std::string& className, const std::string& title,
                            const WindowRect& rect);
    // A drawing window inside the player (width x height pixels, black), not
    // on the desktop.
    WindowId createChild(const std::string& className, int width, int height);
    void destroy(WindowId window);
    // FindWindow: the first top-level window of this process with this class and title.
    WindowId find(const std::string& className, const std::string& title);
    bool getRect(WindowId window, WindowRect* rect);
    // GetWindowPlacement's show state.
    bool getPlacement(WindowId window, ShowState* state);
    // SetWindowPos: moves, sizes, restacks (to the top unless kSwpNoZOrder),
    // shows or hides the window as the flags say, and sends the change to its
    // procedure.
    bool setWindowPos(WindowId window, WindowPos pos);
    // ShowWindow: kMaximized takes the given rectangle (the work area),
    // kMinimized moves the window off screen with a caption's size, kHidden
    // and kNormal hide and show it. The change goes to the procedure.
    bool showWindow(WindowId window, ShowState state, const WindowRect& maximizedRect = {});
    bool isVisible(WindowId window);

    // --- Window procedures and properties
    // SetWindowLongPtr(GWLP_WNDPROC): installs proc, returns the one it
    // replaces, or null (nothing installed) for an unknown window.
    WindowProc setWindowProc(WindowId window, WindowProc proc);
    // The player's own handling, where every chain of procedures ends: it
    // records the change (positionsSeen).
    static void defWindowProc(WindowId window, const WindowPos& pos);
    // CallWindowProc: passes the change on to the procedure a hook replaced.
    static void callWindowProc(WindowProc proc, WindowId window, const WindowPos& pos) {
        if (proc) proc(window, pos);
    }
    bool setProp(WindowId window, const std::string& name, void* value);
    void* getProp(WindowId window, const std::string& name);
    void removeProp(WindowId window, const std::string& name);

    // --- Drawing
    bool clientSize(WindowId window, int* width, int* height);
    // FillRect with a solid colour 0xRRGGBB, clipped to the window.
    bool fillRect(WindowId window, const WindowRect& rect, std::uint32_t rgb);
    // CreateDIBSection: a width x height bitmap of 24 bits per pixel, rows
    // bottom-up, each row padded to 4 bytes, blue first. 0 on failure.
    BitmapId createBitmap(int width, int height, const std::uint8_t* bits, std::size_t size);
    bool deleteBitmap(BitmapId bitmap);
    // BitBlt of the whole bitmap with its top-left corner at (x, y), clipped.
    bool drawBitmap(WindowId window, int x, int y, BitmapId bitmap);
    // UpdateWindow: what was drawn is on screen.
    bool updateWindow(WindowId window);
    void failNextBitmap();

    // --- What tests inspect
    std::uint32_t pixel(WindowId window, int x, int y);
    int updateCount(WindowId window);
    std::size_t bitmapCount();
    std::vector<WindowPos> positionsSeen(WindowId window);
    std::size_t timerCount();
    // The desktop the top-level windows are published on, where another
    // program moves them.
    desktop::StandInDesktop& desktop() { return *desktop_; }

    // --- Timers, posted calls and the message loop
    // A timer calls fn on the user-interface thread every intervalMs while
    // the loop runs, until killTimer.
    TimerId setTimer(int intervalMs, std::function<void()> fn);
    bool killTimer(TimerId timer);
    // Runs fn on the user-interface thread at the loop's next turn. owner
    // names who may cancel it.
    void post(const void* owner, std::function<void()> fn);
    void cancelPosts(const void* owner);
    // The message loop for ms milliseconds: posted calls, due timers and the
    // desktop's changes to the top-level windows.
    void runFor(int ms);
    // Milliseconds of the loop's clock. With a manual clock (tests) runFor
    // advances the clock to each due timer instead of waiting for it.
    std::int64_t nowMs();
    void useManualClock(bool manual);

private:
    struct Window;
    struct Timer {
        int intervalMs = 0;
        std::int64_t dueMs = 0;
        std::function<void()> fn;
    };
    struct Post {
        const void* owner;
        std::function<void()> fn;
    };
    struct Bitmap {
        int width = 0, height = 0;
        std::vector<std::uint32_t> pixels;  // 0xRRGGBB, top row first
    };
    Window* findLocked(WindowId window);
    // Records a change made to w and returns what its procedure is told.
    WindowPos changedLocked(Window& w, const WindowRect& oldRect, bool wasVisible, unsigned flags);
    // Applies change (which returns the flags to tell) under the lock, then
    // tells the window's procedure.
    template <typename Change>
    bool changeWindow(WindowId window, Change&& change);
    void dispatch(WindowId window, const WindowPos& pos);
    void publishLocked(const Window& w);
    void syncFromDesktop();
    bool runPosts();
    bool runOneDueTimer(std::int64_t untilMs);

    std::mutex mutex_;
    std::condition_variable postsChanged_;
    std::unique_ptr<desktop::StandInDesktop> desktop_;
    std::map<WindowId, std::unique_ptr<Window>> windows_;
    WindowId nextChildId_ = WindowId(1) << 48;  // beyond the desktop's ids
    std::map<BitmapId, Bitmap> bitmaps_;
    BitmapId nextBitmap_ = 1;
    bool failNextBitmap_ = false;
    std::map<TimerId, Timer> timers_;
    TimerId nextTimer_ = 1;
    std::deque<Post> posts_;
    bool manualClock_ = false;
    std::int64_t manualNowMs_ = 0;
    std::int64_t lastSyncMs_ = -1;
};

}  // namespace playerwin
