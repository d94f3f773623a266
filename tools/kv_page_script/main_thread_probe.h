#pragma once
// MainThreadProbe: how long the running program's main thread leaves the
// page without an answer. Page method calls reach the program's main thread
// through the page bridge's 50 ms tick and are answered there, so a thread
// of the probe's own calls the page method "getVersion" through the page
// console every interval and waits for its "methodResponse": the longest
// round trip is the longest silence, and a call still waiting counts with
// its age.
//
// Threads: start, stop and the readings from any thread; the calls are made
// on the probe's thread, which shares the console client (whose sends and
// waits are thread-safe) with the page script. Locks: mutex_ guards the
// figures. Ownership: the console is borrowed and outlives the probe; the
// destructor stops the thread. Failure: a console that fails ends the
// probing; error() says why.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/browser/console/console_client.h"

namespace pagescript {

class MainThreadProbe {
public:
    explicit MainThreadProbe(xre::console::ConsoleClient& console,
                             std::chrono::milliseconds interval = std::chrono::milliseconds(50));
    ~MainThreadProbe();
    MainThreadProbe(const MainThreadProbe&) = delete;
    MainThreadProbe& operator=(const MainThreadProbe&) = delete;

    void start();
    void stop();

    // The longest silence so far, the call waiting now included.
    std::chrono::milliseconds longestSilence() const;
    // When the call of the longest silence was made, as local time
    // ("HH:MM:SS.mmm", as the program's log lines can be matched with it).
    std::string longestSilenceAt() const;
    // Calls answered so far.
    int answered() const;
    // Why the probing ended early, or empty.
    std::string error() const;

private:
    using Clock = std::chrono::steady_clock;
    void run();
    // One call; false when the probing must end.
    bool call(int number);

    xre::console::ConsoleClient& console_;
    const std::chrono::milliseconds interval_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;

    mutable std::mutex mutex_;
    std::chrono::milliseconds longest_{0};  // guarded by mutex_
    bool waiting_ = false;                  // a call is out; guarded by mutex_
    Clock::time_point sentAt_;              // guarded by mutex_
    std::chrono::system_clock::time_point sentAtWall_, longestAt_;  // guarded by mutex_
    int answered_ = 0;                                              // guarded by mutex_
    std::string error_;                                             // guarded by mutex_
};

}  // namespace pagescript
