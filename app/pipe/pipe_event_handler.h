#pragma once
// What the pipe endpoint hands to the application: one call per plug-in
// event, always on the application's main thread.
#include <functional>
#include <string>

#include "app/shell/collaborators.h"

namespace kvapp {

class PipeEventHandler {
public:
    virtual ~PipeEventHandler() = default;
    virtual void handlePlayerHello(const std::string& player) = 0;
    virtual void handlePlayerGoodbye(const std::string& player) = 0;
    virtual void handlePlayerMoved(int x, int y, int width, int height, bool maximized) = 0;
    virtual void handlePlayStarted(const TrackRecord& track) = 0;
    virtual void handlePlayStopped() = 0;
    // The plug-in's connection ended. After "PlayerGoodbye" that is the
    // player quitting; without it the player went away unannounced (it
    // crashed or was killed).
    virtual void handleConnectionLost() = 0;
};

// Runs a task later on the main thread, in the order of the calls (for the
// program: juce::MessageManager::callAsync).
using MainThreadPost = std::function<void(std::function<void()>)>;

}  // namespace kvapp
