#pragma once
// The signals that end a session end the program as the framework's keyboard
// break (SIGINT) does: in order, through the application's quit, so that the
// workers stop at their safe points, the database is closed and the player
// let go before the process ends.
//
// SIGTERM comes from a logout or a system shutdown, SIGHUP from a closed
// terminal. Their handler only writes the signal's number into a pipe (all
// it may do inside a signal); the message loop watches the pipe and calls
// the given function on the message thread. A signal that comes again while
// the program is ending reaches the same pipe and changes nothing: the
// program is never cut off in the middle of a write by it.
//
// Threads: watch() and the calls of onSignal are on the message thread;
// the handler runs on whichever thread the signal lands on. The handlers
// and the pipe stay for the life of the process (a handler may run at any
// moment, so the pipe is never closed under it); only the watch ends.
#include <functional>

namespace kvapp {

class QuitSignals {
public:
    // Installs the handlers (once per process) and watches the pipe from the
    // framework's message loop, which must exist. onSignal gets the number.
    // Without a pipe (none could be made) nothing is installed, and the
    // signals end the program at once as they did before.
    explicit QuitSignals(std::function<void(int signal)> onSignal);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // The signal's name as the log writes it ("SIGTERM").
    static const char* name(int signal);

private:
    void drain();

    std::function<void(int)> onSignal_;
    int fd_ = -1;  // the pipe's reading end, watched by the message loop; -1: none
};

}  // namespace kvapp
