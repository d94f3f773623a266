#pragma once
// Loads a visual plug-in library, calls its entry point and drives it with
// the player's messages, recording what the plug-in registers.
//
// The player's windows live in the process's window system
// (player_windows.h): the player's main window, which the user moves,
// hides and maximises, and the visualiser's window the plug-in draws into.
//
// Threads: one thread (the player's user-interface thread) makes every call
// and runs the message loop (runMessages).
// Ownership: the host owns the loaded library and unloads it when it goes,
// after cleaning the plug-in up if it was initialised; it destroys the
// windows it created.
#include <string>
#include <vector>

#include "platform/player/plugin_host/player_windows.h"
#include "platform/player/plugin_host/visual_plugin_api.h"

namespace player {

struct PlayingTrack {
    std::u16string name, fileName, artist, album, genre;
};

class VisualPluginHost {
public:
    VisualPluginHost() = default;
    ~VisualPluginHost();
    VisualPluginHost(const VisualPluginHost&) = delete;
    VisualPluginHost& operator=(const VisualPluginHost&) = delete;

    // False (with error() set) when the library or its entry point is missing.
    bool load(const std::string& libraryPath);
    const std::string& error() const { return error_; }

    vpi::OSStatus init();
    vpi::OSStatus prepareToQuit();
    vpi::OSStatus cleanup();
    // Visual handler messages; kUnimpErr when nothing was registered.
    vpi::OSStatus idle();
    vpi::OSStatus play(const PlayingTrack& track, bool trackChanged = false);
    vpi::OSStatus sendVisual(vpi::OSType message);

    // The player's main window (class and title "iTunes"); 0 before it is created.
    playerwin::WindowId createPlayerWindow(const playerwin::WindowRect& rect);
    playerwin::WindowId playerWindow() const { return playerWindow_; }
    // The user's changes to the main window. A drag of its border moves and
    // sizes it; a drag of its caption only moves it.
    bool resizePlayerWindow(const playerwin::WindowRect& rect);
    bool dragPlayerWindow(int x, int y);
    bool showPlayerWindow(playerwin::ShowState state,
                          const playerwin::WindowRect& maximizedRect = {});

    // The visualiser: 'show' with a new window of this size, 'hide' (and
    // the window goes).
    vpi::OSStatus showVisualiser(int width, int height);
    vpi::OSStatus hideVisualiser();
    playerwin::WindowId visualiserWindow() const { return visualiserWindow_; }

    // The player's message loop: the plug-in's timers and posted calls.
    void runMessages(int ms) { windows_.runFor(ms); }
    playerwin::PlayerWindows& windows() { return windows_; }

    bool registered() const { return registered_; }
    const vpi::RegisterVisualPluginInfo& registration() const { return registration_; }
    // Every host callback the plug-in made, by message code.
    const std::vector<vpi::OSType>& hostCalls() const { return hostCalls_; }

private:
    static vpi::OSStatus appProc(void* cookie, vpi::OSType message, void* params);

    void* library_ = nullptr;
    vpi::PluginMainProc main_ = nullptr;
    vpi::PluginMessageInfo info_{};
    bool initialised_ = false;
    bool registered_ = false;
    vpi::RegisterVisualPluginInfo registration_{};
    std::vector<vpi::OSType> hostCalls_;
    std::string error_;
    playerwin::PlayerWindows& windows_ = playerwin::PlayerWindows::instance();
    playerwin::WindowId playerWindow_ = 0;
    playerwin::WindowId visualiserWindow_ = 0;
};

}  // namespace player
