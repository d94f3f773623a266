#pragma once
// ZOrderKeeper: keeps the main window and the player's window together in
// the stacking order, changing it at most once per 1000 ms.
//
// zOrderBehindWindow puts the main window directly below the player's
// window (the player moved); zOrderBehindMe puts the player's window
// directly below the main window and brings the main window to the front
// (the main window was brought to the front), then tells the plug-in.
// Both ignore requests while the application initialises or the player is
// not connected. The very first zOrderBehindWindow brings the main window
// to the front instead.
//
// Threads: main thread only. The clock is injected so tests control time.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/win/desktop/desktop_windows.h"

namespace kvapp {

class ZOrderKeeper {
public:
    struct Env {
        std::function<bool()> initialising;
        std::function<bool()> playerConnected;
        std::function<std::int64_t()> nowMs;
        std::function<void()> broughtToFront;  // the window's broughtToFront
        std::function<void(const std::string&)> sendToPlugin;
    };

    ZOrderKeeper(desktop::DesktopWindows& desk, Env env);

    void setOwnWindow(desktop::WindowId id) { own_ = id; }
    desktop::WindowId ownWindow() const { return own_; }

    bool zOrderBehindWindow(const std::string& className, const std::string& title);
    bool zOrderBehindMe(const std::string& className, const std::string& title);

    void recordChange() { lastChangeMs_ = env_.nowMs(); }
    void resetTime() { lastChangeMs_ = 0; }
    std::int64_t lastChangeMs() const { return lastChangeMs_; }
    bool firstDone() const { return firstDone_; }

private:
    bool recentlyChanged() const;

    desktop::DesktopWindows& desk_;
    Env env_;
    desktop::WindowId own_ = 0;
    bool firstDone_ = false;
    std::int64_t lastChangeMs_ = 0;
};

}  // namespace kvapp
