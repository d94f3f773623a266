#pragma once
// A bare X11 window that takes drops the way a toolkit's drop target does,
// scripted to accept, refuse or fall silent, and recording every XDND
// message and the data it was handed. Kept apart from the tests: Xlib's
// macros clash with GoogleTest's and JUCE's names.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

struct FakeTargetOptions {
    std::string name;           // its WM_NAME, to which the process id is added
    int version = 5;            // its XdndAware version; 0: takes no drops
    bool awareOnChild = false;  // XdndAware on a child covering the right half
    // What it does on XdndPosition; Close: destroys its window instead.
    enum class Answer { Accept, Refuse, Silent, Close } answer = Answer::Accept;
    bool sendFinished = true;
    bool acceptInFinished = true;  // version 5's "accepted" bit in XdndFinished
};

struct FakeTargetLog {
    std::vector<std::string> messages;  // "XdndEnter", "XdndPosition", ...
    int enterVersion = 0;
    std::vector<std::string> offeredTypes;
    int rootX = -1, rootY = -1;        // where XdndPosition said the pointer is
    bool sourceOwnsSelection = false;  // at XdndEnter, XdndSelection's owner was the sender
    std::string dataType;
    std::string data;  // the bytes the source handed over
};

// Threads: the constructor sets the window up on the caller's thread; from
// then on only the target's own thread uses its display connection. The log
// and the stop flag are guarded by one mutex; the destructor stops and joins
// the thread, then closes the connection.
class FakeXdndTarget {
public:
    // Opens its own display connection, shows the window at (120, 90),
    // 200x150, and answers on a thread of its own until destroyed.
    explicit FakeXdndTarget(FakeTargetOptions options);
    ~FakeXdndTarget();
    FakeXdndTarget(const FakeXdndTarget&) = delete;
    FakeXdndTarget& operator=(const FakeXdndTarget&) = delete;

    static constexpr int kLeft = 120, kTop = 90, kWidth = 200, kHeight = 150;

    bool ready() const { return ready_; }
    // Its WM_NAME: tests in other processes may show their windows on the
    // same display at the same time.
    const std::string& name() const { return options_.name; }
    FakeTargetLog log() const;
    // True once `message` has been received (XdndLeave, XdndDrop, ...).
    bool waitForMessage(const std::string& message, std::chrono::milliseconds timeout) const;

private:
    struct X;
    void serve();
    void handle(void* event);

    FakeTargetOptions options_;
    std::unique_ptr<X> x_;
    bool ready_ = false;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    FakeTargetLog log_;  // guarded by mutex_
    bool stop_ = false;  // guarded by mutex_
    std::thread thread_;
};

// Keeps one connection to the X server open for the rest of the process.
// A server started without -noreset (as xvfb-run starts Xvfb) resets when
// its last client leaves and drops whoever connects meanwhile; tests that
// open and close connections one after another would race with that.
void holdXServer();

// Lets X errors on JUCE's connection pass (a bare server lacks atoms JUCE
// asks for), as the program does with JUCE's own tolerant handler.
void tolerateXErrors();

}  // namespace kvtest
