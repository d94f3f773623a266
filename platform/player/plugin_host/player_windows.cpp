/*
 * Keeps the process's windows, bitmaps, timers and posted calls in maps guarded by one mutex, and
 * mirrors each top-level window onto the desktop object. Every change to a window goes through
 * changeWindow: the change runs under the lock, changedLocked adds flags for what did not in fact
 * change and publishes the result, and dispatch then calls the window's procedure after the lock
 * is released so that the procedure may call back in. runFor is the loop: it drains posted calls,
 * takes in changes others made on the desktop at most every kDesktopSyncMs, fires the earliest due
 * timer, and otherwise waits on postsChanged_ or, with a manual clock, moves the clock forward.
 * Drawing windows hold a 0xRRGGBB pixel buffer that fillRect and drawBitmap write with clipping.
 */
#include "platform/player/plugin_host/player_windows.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace playerwin {

namespace {

// Windows puts a minimised top-level window here, with a caption's size.
constexpr WindowRect kMinimizedRect{-32000, -32000, 160, 28};
// How often runFor looks at the desktop for changes others made.
constexpr std::int64_t kDesktopSyncMs = 10;

// Monotonic milliseconds with an unspecified epoch, so values are only compared with each other or
// subtracted.
std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// state keeps the last shown state apart from visible, so hiding a window and showing it again
// keeps, for example, kMaximized.
struct PlayerWindows::Window {
    WindowId id = 0;
    std::string className, title;
    bool topLevel = false;
    WindowRect rect;
    ShowState state = ShowState::kNormal;
    bool visible = true;
    WindowProc proc = &PlayerWindows::defWindowProc;
    std::map<std::string, void*> props;
    std::vector<std::uint32_t> pixels;  // drawing windows: rect.width x rect.height
    int updates = 0;
    std::vector<WindowPos> seen;  // what defWindowProc was told
};

// Built on the first call; defWindowProc, being static, reaches the window state only through this
// object.
PlayerWindows& PlayerWindows::instance() {
    static PlayerWindows windows;
    return windows;
}

PlayerWindows::PlayerWindows() {
    const char* file = std::getenv("KV_DESKTOP_FILE");
    desktop_ = std::make_unique<desktop::StandInDesktop>(file ? file : "");
}

PlayerWindows::~PlayerWindows() = default;

// The caller must hold mutex_; the pointer is valid only until the window is erased, so it is not
// kept past the lock.
PlayerWindows::Window* PlayerWindows::findLocked(WindowId window) {
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : it->second.get();
}

// A hidden window is published as kHidden while w.state keeps its shown state, the same view
// getPlacement gives.
void PlayerWindows::publishLocked(const Window& w) {
    if (!w.topLevel) return;
    desktop_->setRect(w.id, w.rect);
    desktop_->setState(w.id, w.visible ? w.state : ShowState::kHidden);
}

WindowId PlayerWindows::createTopLevel(const std::string& className, const std::string& title,
                                       const WindowRect& rect) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto w = std::make_unique<Window>();
    w->id = desktop_->addWindow(className, title, rect);
    // The desktop gives the id; 0 means it refused, and nothing is kept.
    if (!w->id) return 0;
    w->className = className;
    w->title = title;
    w->topLevel = true;
    w->rect = rect;
    const WindowId id = w->id;
    windows_[id] = std::move(w);
    return id;
}

WindowId PlayerWindows::createChild(const std::string& className, int width, int height) {
    // Negative sizes are refused; zero is allowed and gives an empty pixel buffer, which fillRect
    // treats as nothing to draw.
    if (width < 0 || height < 0) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    auto w = std::make_unique<Window>();
    // Child ids count up from 2^48, apart from the desktop's ids, since both kinds share windows_.
    w->id = nextChildId_++;
    w->className = className;
    w->rect = {0, 0, width, height};
    // The size is multiplied in size_t, so a large width times height does not overflow int.
    w->pixels.assign(std::size_t(width) * std::size_t(height), 0x000000);
    const WindowId id = w->id;
    windows_[id] = std::move(w);
    return id;
}

void PlayerWindows::destroy(WindowId window) {
    std::lock_guard<std::mutex> lock(mutex_);
    Window* w = findLocked(window);
    if (!w) return;
    // Only top-level windows were added to the desktop; properties and the procedure go with the
    // erased entry.
    if (w->topLevel) desktop_->removeWindow(window);
    windows_.erase(window);
}

WindowId PlayerWindows::find(const std::string& className, const std::string& title) {
    std::lock_guard<std::mutex> lock(mutex_);
    // windows_ is ordered by id, so the first match is the one with the lowest id; child windows
    // never match.
    for (const auto& [id, w] : windows_)
        if (w->topLevel && w->className == className && w->title == title) return id;
    return 0;
}

bool PlayerWindows::getRect(WindowId window, WindowRect* rect) {
    std::lock_guard<std::mutex> lock(mutex_);
    Window* w = findLocked(window);
    if (!w) return false;
    if (rect) *rect = w->rect;
    return true;
}

bool PlayerWindows::getPlacement(WindowId window, ShowState* state) {
    std::lock_guard<std::mutex> lock(mutex_);
    Window* w = findLocked(window);
    if (!w) return false;
    if (state) *state = w->visible ? w->state : ShowState::kHidden;
    return true;
}

bool PlayerWindows::isVisible(WindowId window) {
    std::lock_guard<std::mutex> lock(mutex_);
    Window* w = findLocked(window);
    return w && w->visible;
}

// Flags for moving or sizing are added whenever the values are equal, whatever the caller asked: a
// setWindowPos to the window's own position still tells the procedure kSwpNoMove. Show and hide
// flags are added only on a real change, but a caller's own kSwpShowWindow stays even if the
// window was already visible.
WindowPos PlayerWindows::changedLocked(Window& w, const WindowRect& oldRect, bool wasVisible,
                                       unsigned flags) {
    if (w.rect.x == oldRect.x && w.rect.y == oldRect.y) flags |= kSwpNoMove;
    if (w.rect.width == oldRect.width && w.rect.height == oldRect.height) flags |= kSwpNoSize;
    if (w.visible && !wasVisible) flags |= kSwpShowWindow;
    if (!w.visible && wasVisible) flags |= kSwpHideWindow;
    publishLocked(w);
    return {w.rect.x, w.rect.y, w.rect.width, w.rect.height, flags};
}

// The procedure is read under the lock and called without it, since mutex_ is not recursive and a
// procedure may call setWindowPos; a window destroyed meanwhile gets no call.
void PlayerWindows::dispatch(WindowId window, const WindowPos& pos) {
    WindowProc proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Window* w = findLocked(window)) proc = w->proc;
    }
    if (proc) proc(window, pos);
}

// Fails only for an unknown window; a change that alters nothing is still sent to the procedure.
template <typename Change>
bool PlayerWindows::changeWindow(WindowId window, Change&& change) {
    WindowPos told;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Window* w = findLocked(window);
        if (!w) return false;
        const WindowRect oldRect = w->rect;
        const bool wasVisible = w->visible;
        const unsigned flags = change(*w);
        told = changedLocked(*w, oldRect, wasVisible, flags);
    }
    dispatch(window, told);
    return true;
}

bool PlayerWindows::setWindowPos(WindowId window, WindowPos pos) {
    return changeWindow(window, [&](Window& w) {
        if (!(pos.flags & kSwpNoMove)) {
            w.rect.x = pos.x;
            w.rect.y = pos.y;
        }
        if (!(pos.flags & kSwpNoSize)) {
            w.rect.width = pos.cx;
            w.rect.height = pos.cy;
        }
        if (pos.flags & kSwpShowWindow) w.visible = true;
        if (pos.flags & kSwpHideWindow) w.visible = false;
        // Restacking makes a top-level window the desktop's foreground; child windows have no
        // stacking here.
        if (w.topLevel && !(pos.flags & kSwpNoZOrder)) desktop_->setForeground(window);
        // What the caller asked for; what did not change in fact is added.
        return pos.flags &
               (kSwpNoMove | kSwpNoSize | kSwpNoZOrder | kSwpShowWindow | kSwpHideWindow);
    });
}

bool PlayerWindows::showWindow(WindowId window, ShowState state, const WindowRect& maximizedRect) {
    return changeWindow(window, [&](Window& w) {
        // kHidden leaves w.state as it was, so a later show or getPlacement after showing again
        // still gives the previous state.
        w.visible = state != ShowState::kHidden;
        if (state != ShowState::kHidden) w.state = state;
        // kNormal leaves the rectangle as it is; the size from before a maximise or minimise is
        // not restored.
        if (state == ShowState::kMaximized) w.rect = maximizedRect;
        if (state == ShowState::kMinimized) w.rect = kMinimizedRect;
        // Showing or hiding alone keeps the stacking; the others activate.
        if (state == ShowState::kHidden || state == ShowState::kNormal) return kSwpNoZOrder;
        if (w.topLevel) desktop_->setForeground(window);
        return 0u;
    });
}

WindowProc PlayerWindows::setWindowProc(WindowId window, WindowProc proc) {
    std::lock_guard<std::mutex> lock(mutex_);
    Window* w = findLocked(window);
    // A null proc is refused with the same null as an unknown window, and nothing changes.
    if (!w || !proc) return nullptr;
    WindowProc previous = w->proc;
    w->proc = proc;
    return previous;
}

// Runs from dispatch without the lock held, so taking mutex_ here cannot deadlock.
void PlayerWindows::defWindowProc(WindowId window, const WindowPos& pos) {
    PlayerWindows& self = instance();
    std::lock_guard<std::mutex> lock(self.mutex_);
    if (Window* w = self.findLocked(window)) w->seen.push_back(pos);
}

bool PlayerWindows::setProp(WindowId window, const std::string& name, void* value) {
    std::lock_guard<std::mutex> lock(mutex_);
    Window* w = findLocked(window);
    if (!w) return false;
    // An existing value is overwritten; the pointer is stored, not owned.
    w->props[name] = value;
    return true;
}

void* PlayerWindows::getProp(WindowId window, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    Window* w = findLocked(window);
    if (!w) return nullptr;
    auto it = w->props.find(name);
    return it == w->props.end() ? nullptr : it->second;
}

void PlayerWindows::removeProp(WindowId window, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Window* w = findLocked(window)) w->props.erase(name);
}

// Both out-pointers must be non-null; the size is the whole rectangle.
bool PlayerWindows::clientSize(WindowId window, int* width, int* height) {
    std::lock_guard<std::mutex> lock(mutex_);
    Window* w = findLocked(window);
    if (!w) return false;
    *width = w->rect.width;
    *height = w->rect.height;
    return true;
}

bool PlayerWindows::fillRect(WindowId window, const WindowRect& r, std::uint32_t rgb) {
    std::lock_guard<std::mutex> lock(mutex_);
    Window* w = findLocked(window);
    // An unknown window fails; a window with no pixel buffer succeeds without drawing.
    if (!w || w->pixels.empty()) return w != nullptr;
    // Clipping example: rect {-5, 2, 20, 3} on a 10 x 10 window fills x 0 to 9 and y 2 to 4; a
    // negative width or height leaves the loops empty.
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int x1 = std::min(r.x + r.width, w->rect.width);
    const int y1 = std::min(r.y + r.height, w->rect.height);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) w->pixels[std::size_t(y) * w->rect.width + x] = rgb;
    return true;
}

BitmapId PlayerWindows::createBitmap(int width, int height, const std::uint8_t* bits,
                                     std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The forced failure is used up even when the arguments would be refused anyway.
    if (failNextBitmap_) {
        failNextBitmap_ = false;
        return 0;
    }
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767 || !bits) return 0;
    // Each row of 3-byte pixels is rounded up to a multiple of 4: width 5 gives 15 bytes, stride
    // 16.
    const std::size_t stride = (std::size_t(width) * 3 + 3) & ~std::size_t(3);
    // Checking the whole size up front keeps every row read in bounds; extra bytes are ignored.
    if (size < stride * std::size_t(height)) return 0;
    Bitmap b;
    b.width = width;
    b.height = height;
    b.pixels.resize(std::size_t(width) * std::size_t(height));
    for (int row = 0; row < height; ++row) {
        // Rows are stored bottom-up.
        const std::uint8_t* in = bits + stride * std::size_t(height - 1 - row);
        for (int x = 0; x < width; ++x, in += 3)
            b.pixels[std::size_t(row) * width + x] =
                (std::uint32_t(in[2]) << 16) | (std::uint32_t(in[1]) << 8) | in[0];
    }
    const BitmapId id = nextBitmap_++;
    bitmaps_[id] = std::move(b);
    return id;
}

bool PlayerWindows::deleteBitmap(BitmapId bitmap) {
    std::lock_guard<std::mutex> lock(mutex_);
    return bitmaps_.erase(bitmap) == 1;
}

bool PlayerWindows::drawBitmap(WindowId window, int x, int y, BitmapId bitmap) {
    std::lock_guard<std::mutex> lock(mutex_);
    Window* w = findLocked(window);
    auto it = bitmaps_.find(bitmap);
    if (!w || it == bitmaps_.end()) return false;
    const Bitmap& b = it->second;
    // Pixels outside the window are skipped one by one; bitmap pixels replace window pixels, with
    // no blending.
    for (int row = 0; row < b.height; ++row) {
        const int ty = y + row;
        if (ty < 0 || ty >= w->rect.height) continue;
        for (int col = 0; col < b.width; ++col) {
            const int tx = x + col;
            if (tx < 0 || tx >= w->rect.width) continue;
            w->pixels[std::size_t(ty) * w->rect.width + tx] =
                b.pixels[std::size_t(row) * b.width + col];
        }
    }
    return true;
}

bool PlayerWindows::updateWindow(WindowId window) {
    std::lock_guard<std::mutex> lock(mutex_);
    Window* w = findLocked(window);
    if (!w) return false;
    // Only counted, for updateCount.
    ++w->updates;
    return true;
}

void PlayerWindows::failNextBitmap() {
    std::lock_guard<std::mutex> lock(mutex_);
    failNextBitmap_ = true;
}

std::uint32_t PlayerWindows::pixel(WindowId window, int x, int y) {
    std::lock_guard<std::mutex> lock(mutex_);
    Window* w = findLocked(window);
    // Outside the window, or with no buffer, 0 comes back, the same as a black pixel.
    if (!w || x < 0 || y < 0 || x >= w->rect.width || y >= w->rect.height || w->pixels.empty())
        return 0;
    return w->pixels[std::size_t(y) * w->rect.width + x];
}

int PlayerWindows::updateCount(WindowId window) {
    std::lock_guard<std::mutex> lock(mutex_);
    Window* w = findLocked(window);
    return w ? w->updates : 0;
}

std::size_t PlayerWindows::bitmapCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bitmaps_.size();
}

std::vector<WindowPos> PlayerWindows::positionsSeen(WindowId window) {
    std::lock_guard<std::mutex> lock(mutex_);
    Window* w = findLocked(window);
    return w ? w->seen : std::vector<WindowPos>{};
}

std::size_t PlayerWindows::timerCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timers_.size();
}

TimerId PlayerWindows::setTimer(int intervalMs, std::function<void()> fn) {
    // Non-positive intervals and empty callbacks are refused with 0.
    if (intervalMs <= 0 || !fn) return 0;
    // nowMs takes the lock itself, so it is read before locking here.
    const std::int64_t now = nowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    const TimerId id = nextTimer_++;
    // The first call falls due one interval from now.
    timers_[id] = {intervalMs, now + intervalMs, std::move(fn)};
    return id;
}

bool PlayerWindows::killTimer(TimerId timer) {
    std::lock_guard<std::mutex> lock(mutex_);
    return timers_.erase(timer) == 1;
}

void PlayerWindows::post(const void* owner, std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posts_.push_back({owner, std::move(fn)});
    }
    // Wakes runFor's wait at once rather than at its next timeout.
    postsChanged_.notify_all();
}

void PlayerWindows::cancelPosts(const void* owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only calls not yet taken are removed; one runPosts has already taken still runs.
    posts_.erase(std::remove_if(posts_.begin(), posts_.end(),
                                [owner](const Post& p) { return p.owner == owner; }),
                 posts_.end());
}

std::int64_t PlayerWindows::nowMs() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A manual clock stands still except where runFor moves it.
    return manualClock_ ? manualNowMs_ : steadyMs();
}

void PlayerWindows::useManualClock(bool manual) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A manual clock starts at the current steady time, so timers set against real time stay in
    // order.
    if (manual && !manualClock_) manualNowMs_ = steadyMs();
    manualClock_ = manual;
}

// Each call runs with the lock released, so it may post again; such posts run in the same drain.
bool PlayerWindows::runPosts() {
    bool ran = false;
    for (;;) {
        Post p;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (posts_.empty()) return ran;
            p = std::move(posts_.front());
            posts_.pop_front();
        }
        p.fn();
        ran = true;
    }
}

// The earliest due timer at or before untilMs is chosen; with equal due times the lowest id wins,
// since the comparison is strict.
bool PlayerWindows::runOneDueTimer(std::int64_t untilMs) {
    std::function<void()> fn;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto due = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->second.dueMs <= untilMs &&
                (due == timers_.end() || it->second.dueMs < due->second.dueMs))
                due = it;
        if (due == timers_.end()) return false;
        // A manual clock jumps to the timer's due time, so the callback sees the time it was due
        // at.
        if (manualClock_ && due->second.dueMs > manualNowMs_) manualNowMs_ = due->second.dueMs;
        // A loop that ran late fires a timer once, not once per missed interval.
        Timer& t = due->second;
        t.dueMs += t.intervalMs;
        // Interval 10, due 100, untilMs 135: due first becomes 110, still not later than 135, so
        // it becomes 145.
        if (t.dueMs <= untilMs) t.dueMs = untilMs + t.intervalMs;
        fn = t.fn;  // a copy: the callback may kill its own timer
    }
    fn();
    return true;
}

void PlayerWindows::syncFromDesktop() {
    std::vector<std::pair<WindowId, WindowPos>> changes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::int64_t now = steadyMs();
        // Throttled by real steady time, even with a manual clock; runFor resets lastSyncMs_ so
        // its first turn always syncs.
        if (lastSyncMs_ >= 0 && now - lastSyncMs_ < kDesktopSyncMs) return;
        lastSyncMs_ = now;
        for (auto& [id, w] : windows_) {
            if (!w->topLevel) continue;
            WindowRect rect;
            ShowState state = ShowState::kNormal;
            // Windows the desktop no longer reports are skipped, not removed.
            if (!desktop_->getRect(id, &rect) || !desktop_->getState(id, &state)) continue;
            const bool visible = state != ShowState::kHidden;
            // Hidden on the desktop keeps the last shown state, as showWindow does.
            const ShowState shown = visible ? state : w->state;
            if (rect == w->rect && visible == w->visible && shown == w->state) continue;
            const WindowRect oldRect = w->rect;
            const bool wasVisible = w->visible;
            w->rect = rect;
            w->visible = visible;
            w->state = shown;
            // Stacking changes made on the desktop are not compared, so every such change is sent
            // with kSwpNoZOrder.
            changes.emplace_back(id, changedLocked(*w, oldRect, wasVisible, kSwpNoZOrder));
        }
    }
    for (const auto& [id, pos] : changes) dispatch(id, pos);
}

void PlayerWindows::runFor(int ms) {
    // A negative ms counts as 0, which still runs one turn.
    const std::int64_t deadline = nowMs() + std::max(ms, 0);
    {
        // Every run looks at the desktop at least once.
        std::lock_guard<std::mutex> lock(mutex_);
        lastSyncMs_ = -1;
    }
    for (;;) {
        runPosts();
        syncFromDesktop();
        // After a timer, the loop starts over so posts it made run before the next timer.
        if (runOneDueTimer(nowMs())) continue;
        std::unique_lock<std::mutex> lock(mutex_);
        const std::int64_t now = manualClock_ ? manualNowMs_ : steadyMs();
        if (now >= deadline) {
            // At the deadline the loop returns only once no posts are left.
            if (posts_.empty()) return;
            continue;
        }
        std::int64_t next = deadline;
        for (const auto& [id, t] : timers_) next = std::min(next, t.dueMs);
        if (manualClock_) {
            // No waiting: the clock moves to the earliest timer or the deadline, and only when no
            // post is pending.
            if (posts_.empty()) manualNowMs_ = std::max(now, next);
            continue;
        }
        // Wake for posts at once and look at the desktop now and then.
        const std::int64_t waitMs = std::max<std::int64_t>(1, std::min(next - now, kDesktopSyncMs));
        postsChanged_.wait_for(lock, std::chrono::milliseconds(waitMs),
                               [this] { return !posts_.empty(); });
    }
}

}  // namespace playerwin
