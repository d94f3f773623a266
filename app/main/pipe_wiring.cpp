/*
 * Builds the application's PipeEndpoint from an IPC object and an adapter that forwards each
 * plug-in event to the matching CKivoroApp handler. The IPC is given postToMessageThread, which
 * queues work with juce::MessageManager::callAsync, so the handlers run on the message thread. The
 * endpoint's own methods pass straight through to the IPC.
 */
#include "app/main/pipe_wiring.h"

#include <juce_events/juce_events.h>

#include <utility>

#include "app/pipe/app_ipc.h"
#include "app/shell/kivoro_app.h"

namespace kvapp {

namespace {

// Passes each plug-in event to the application object.
class AppPipeEvents final : public PipeEventHandler {
public:
    explicit AppPipeEvents(CKivoroApp& app) : app_(app) {}
    void handlePlayerHello(const std::string& player) override { app_.handlePlayerHello(player); }
    void handlePlayerGoodbye(const std::string& player) override {
        app_.handlePlayerGoodbye(player);
    }
    void handlePlayerMoved(int x, int y, int width, int height, bool maximized) override {
        app_.handlePlayerMoved(x, y, width, height, maximized);
    }
    void handlePlayStarted(const TrackRecord& track) override { app_.handlePlayStarted(track); }
    void handlePlayStopped() override { app_.handlePlayStopped(); }
    // A lost connection is reported to the application as the player's connection being lost.
    void handleConnectionLost() override { app_.handlePlayerConnectionLost(); }

private:
    CKivoroApp& app_;
};

void postToMessageThread(std::function<void()> task) {
    juce::MessageManager::callAsync(std::move(task));
}

// The endpoint with its event adapter; the adapter goes last.
class ProgramPipeEndpoint final : public PipeEndpoint {
public:
    explicit ProgramPipeEndpoint(CKivoroApp& app)
        : events_(app), ipc_(events_, postToMessageThread) {}
    bool createPipe(const std::string& name) override { return ipc_.createPipe(name); }
    bool isConnected() const override { return ipc_.isConnected(); }
    bool sendMessage(const std::string& bytes) override { return ipc_.sendMessage(bytes); }
    void disconnect() override { ipc_.disconnect(); }

private:
    // Declaration order sets construction order: events_ must exist before ipc_, which is given a
    // reference to it.
    AppPipeEvents events_;
    CKivoroAppIPC ipc_;
};

}  // namespace

std::unique_ptr<PipeEndpoint> makeProgramPipeEndpoint(CKivoroApp& app) {
    return std::make_unique<ProgramPipeEndpoint>(app);
}

}  // namespace kvapp
