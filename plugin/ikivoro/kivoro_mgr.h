#pragma once
// The plug-in's manager: starts the main program, keeps the pipe to it,
// follows the player's window and sends the player's events.
//
// How a move of the player's window reaches the main program:
//   the player's window procedure chain -> _ITunesWndProc (our hook)
//     -> the rectangle queue (g_rectQueue)
//     -> timerCallback every 75 ms while connected: the newest rectangle,
//        then the ones it covered are dropped -> TrackKivoro
//   idle messages also poll the position (DockKivoro) -> TrackKivoro
//   a maximised window is reported at once by the hook, with "maximized".
//
// Threads: the player calls every public function, the window procedure and
// the timer on its user-interface thread, so the counters and flags below
// need no lock. The pipe's I/O thread only queues what arrives (events_,
// under eventsMutex_) and posts a call to the user-interface thread's loop;
// idle() handles the queue too.
// Ownership: the player's window and its previous procedure are borrowed;
// the destructor gives the procedure back.
// Failure: a failed connect is retried at the next idle message; a failed
// send is reported by the return value, logged by the caller, and the same
// rectangle is tried again later.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "platform/player/plugin_host/player_windows.h"
#include "plugin/core/player_messages.h"
#include "plugin/core/position_reporter.h"
#include "plugin/core/rect_queue.h"
#include "plugin/ipc/pipe_channel.h"

class CKivoroMgr : private kvipc::PipeEvents {
public:
    static constexpr int kTrackIntervalMs = 75;

    CKivoroMgr();
    ~CKivoroMgr() override;
    CKivoroMgr(const CKivoroMgr&) = delete;
    CKivoroMgr& operator=(const CKivoroMgr&) = delete;

    int LaunchKivoro();
    // The idle message: handle what the pipe delivered, hook the player's
    // window and report it, connect when needed and say hello once per
    // connection that follows a failed attempt.
    void idle();
    bool _KivoroConnect(bool connect);
    // Sends one message text; an empty text or no connection counts as success.
    bool _sendIPC(const std::string& xmlText);
    bool isConnected() const { return channel_.isConnected(); }

    // Hooks (or unhooks) the player's window, then reports where it is.
    void DockKivoro(bool hook);
    // Reports a rectangle; false only when a send failed.
    bool TrackKivoro(int x, int y, int width, int height);

private:
    enum class EventKind { kMade, kLost, kMessage };
    struct Event {
        EventKind kind;
        std::string body;
    };
    void connectionMade() override;
    void connectionLost() override;
    void messageReceived(const std::string& body) override;
    void queueEvent(Event event);
    void handleEvents();
    void handleCommand(const std::string& command);

    bool _ITunesHook(bool hook);
    bool _ITunesPosition(playerwin::WindowRect* rect);
    static void _ITunesWndProc(playerwin::WindowId window, const playerwin::WindowPos& pos);
    void windowPosChanged(const playerwin::WindowPos& pos);
    void startTimer();
    void stopTimer();
    void timerCallback();
    // The pipe went without a connectionLost: the timer stops, the queue empties.
    void dropConnection();

    playerwin::PlayerWindows& windows_;
    ikivoro::PositionReporter reporter_;
    playerwin::WindowId playerWindow_ = 0;
    // Not null while the player's window is hooked.
    playerwin::WindowProc previousProc_ = nullptr;
    bool hidden_ = false;
    playerwin::TimerId timer_ = 0;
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
// Filled by the window procedure, drained by the timer.
extern ikivoro::RectQueue g_rectQueue;
