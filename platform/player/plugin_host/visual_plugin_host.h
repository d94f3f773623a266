#pragma once
// Loads a visual plug-in library, calls its entry point and drives it with
// the player's messages, recording what the plug-in registers.
//
// Threads: one thread (the player's user-interface thread) makes every call.
// Ownership: the host owns the loaded library and unloads it when it goes,
// after cleaning the plug-in up if it was initialised.
#include <string>
#include <vector>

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
};

}  // namespace player
