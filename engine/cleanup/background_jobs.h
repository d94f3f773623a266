#pragma once
// BackgroundJobs: the clean-up controller's work that the main thread hands
// off instead of waiting for it (filling a playlist of the player, the
// winding down of a stopped identification run), run one job at a time, in
// the order the jobs were added, on a thread of its own.
//
// Threads: add and isIdle from any thread; the jobs run on the worker
// thread, started by the first job and asleep while the queue is empty.
// Locks: lock_ guards the queue and running_; a job runs outside it.
// Ownership: owned by the controller, which outlives every job. The
// destructor drops the jobs not begun and waits for the one that runs, never
// killing it (utl/juce/thread_stop.h): a job ends on its own (one stop of a
// run) or at its next step once stopRequested (a playlist filled in parts).
// Failure: a job logs its own failures; nothing comes back through here.
#include <juce_core/juce_core.h>

#include <deque>
#include <functional>
#include <mutex>

class BackgroundJobs final : private juce::Thread {
public:
    explicit BackgroundJobs(const juce::String& threadName);
    ~BackgroundJobs() override;
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    void add(std::function<void()> job);
    // No job waits or runs.
    bool isIdle() const;
    // The owner is going: the jobs not begun are dropped, later ones are
    // not taken, and a long job ends at its next step. Returns at once.
    void askToStop();
    bool stopRequested() const { return threadShouldExit(); }

private:
    // How long the destructor waits before it logs that a job is late (and
    // goes on waiting).
    static constexpr int kStopWaitMs = 5000;

    void run() override;

    mutable std::mutex lock_;
    std::deque<std::function<void()>> queue_;  // guarded by lock_
    bool running_ = false;                     // a job runs; guarded by lock_
    bool stopping_ = false;                    // askToStop was called; guarded by lock_
};
