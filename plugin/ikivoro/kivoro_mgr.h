#pragma once
// The plug-in's manager: starts the main program, keeps the pipe to it and
// sends the player's events.
//
// Threads: the player calls every public function on its user-interface
// thread. The pipe's I/O thread only queues what arrives (events_, under
// eventsMutex_); idle() handles the queue on the user-interface thread, so
// the counters and flags below need no lock.
// Failure: a failed connect is retried at the next idle message; a failed
// send is reported by the return value and logged by the caller.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win/desktop/desktop_windows.h"
#include "plugin/core/player_messages.h"
#include "plugin/core/position_reporter.h"
#include "plugin/ipc/pipe_channel.h"

class CKivoroMgr : private kvipc::PipeEvents {
public:
    CKivoroMgr();
    ~CKivoroMgr() override;
    CKivoroMgr(const CKivoroMgr&) = delete;
    CKivoroMgr& operator=(const CKivoroMgr&) = delete;

    int LaunchKivoro();
    // The idle message: handle what the pipe delivered, connect when needed
    // and say hello once per connection that follows a failed attempt.
    void idle();
    bool _KivoroConnect(bool connect);
    // Sends one message text; an empty text or no connection counts as success.
    bool _sendIPC(const std::string& xmlText);
    bool isConnected() const { return channel_.isConnected(); }

    // Finds the player's window and reports where it is.
    void DockKivoro();

private:
    enum class EventKind { kMade, kLost, kMessage };
    struct Event {
        EventKind kind;
        std::string body;
    };
    void connectionMade() override;
    void connectionLost() override;
    void messageReceived(const std::string& body) override;
    void handleEvents();
    void handleCommand(const std::string& command);

    std::unique_ptr<desktop::StandInDesktop> desktop_;
    ikivoro::PositionReporter reporter_;
    // Set and cleared by the main program; nothing holds moves back on it.
    bool playerMovedEventsDisabled_ = false;
    // Connected by us and not disconnected by us since.
    bool wasConnected_ = false;

    std::mutex eventsMutex_;
    std::deque<Event> events_;           // guarded by eventsMutex_
    kvipc::PipeChannel channel_{*this};  // last: its thread stops first
};

// Set at load: the next successful connection says hello.
extern bool g_helloPending;
