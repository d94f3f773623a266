#pragma once
// The desktop's top-level windows as the program sees them: find the
// player's window by class and title, read its rectangle, restore and place
// it, and change the stacking order between it and the program's own window.
//
// StandInDesktop is our desktop: a list of top-level windows, top first.
// Windows of other processes (the player's) are published in a shared file
// when KV_DESKTOP_FILE names one; every call then reloads the file under an
// exclusive lock and writes changes back, so a test or the player stand-in
// in another process sees the same desktop. Without the variable the desktop
// lives in this process only.
//
// Threads: any thread; one mutex guards the list (and the file lock is taken
// under it). Window ids are never reused while a desktop lives.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace desktop {

using WindowId = std::uint64_t;  // 0: no window

struct WindowRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowRect& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

enum class ShowState { kNormal, kMinimized, kMaximized, kHidden };

struct DesktopWindow {
    WindowId id = 0;
    std::string className;
    std::string title;
    WindowRect rect;
    ShowState state = ShowState::kNormal;
};

class DesktopWindows {
public:
    virtual ~DesktopWindows() = default;
    // The first top-level window with exactly this class and title, or 0.
    virtual WindowId findWindow(const std::string& className, const std::string& title) = 0;
    virtual bool getRect(WindowId id, WindowRect* rect) = 0;
    // ShowWindow(SW_RESTORE): a minimised or maximised window becomes normal.
    virtual bool restore(WindowId id) = 0;
    // ShowWindow(SW_SHOWNORMAL): shown, normal and on top.
    virtual bool showNormal(WindowId id) = 0;
    // SetWindowPlacement with SW_SHOWNORMAL and the given normal rectangle.
    virtual bool setPlacement(WindowId id, const WindowRect& normal) = 0;
    // SetWindowPos(id, insertAfter, ...): id goes directly below insertAfter.
    virtual bool placeBelow(WindowId id, WindowId insertAfter) = 0;
    // SetForegroundWindow: the window goes to the top.
    virtual bool setForeground(WindowId id) = 0;
    // GetWindow(GW_HWNDFIRST) and GetWindow(GW_HWNDNEXT).
    virtual WindowId topWindow() = 0;
    virtual WindowId windowBelow(WindowId id) = 0;
    // The program registers its own windows and keeps their rectangles.
    virtual WindowId addWindow(const std::string& className, const std::string& title,
                               const WindowRect& rect) = 0;
    virtual void removeWindow(WindowId id) = 0;
    virtual void setRect(WindowId id, const WindowRect& rect) = 0;
    // ShowWindow(SW_HIDE) and ShowWindow(SW_SHOWNA) of a registered window.
    virtual void setHidden(WindowId id, bool hidden) = 0;
};

class StandInDesktop final : public DesktopWindows {
public:
    // filePath empty: this process only.
    explicit StandInDesktop(std::string filePath = {});
    StandInDesktop(const StandInDesktop&) = delete;
    StandInDesktop& operator=(const StandInDesktop&) = delete;

    WindowId findWindow(const std::string& className, const std::string& title) override;
    bool getRect(WindowId id, WindowRect* rect) override;
    bool restore(WindowId id) override;
    bool showNormal(WindowId id) override;
    bool setPlacement(WindowId id, const WindowRect& normal) override;
    bool placeBelow(WindowId id, WindowId insertAfter) override;
    bool setForeground(WindowId id) override;
    WindowId topWindow() override;
    WindowId windowBelow(WindowId id) override;
    WindowId addWindow(const std::string& className, const std::string& title,
                       const WindowRect& rect) override;
    void removeWindow(WindowId id) override;
    void setRect(WindowId id, const WindowRect& rect) override;
    void setHidden(WindowId id, bool hidden) override;

    // For tests and the demo: the whole list, top first, and a window's state.
    std::vector<DesktopWindow> windows();
    bool getState(WindowId id, ShowState* state);
    void setState(WindowId id, ShowState state);

private:
    template <typename Fn>
    auto withList(bool modifies, Fn&& fn) -> decltype(fn());
    DesktopWindow* find(WindowId id);
    bool load();
    bool save();

    std::mutex mutex_;
    std::string filePath_;
    std::vector<DesktopWindow> list_;  // top first
    WindowId nextId_ = 1;
};

// The desktop of this process: shared through KV_DESKTOP_FILE when that is set.
StandInDesktop& systemDesktop();

}  // namespace desktop
