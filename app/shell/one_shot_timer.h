#pragma once
// OneShotTimer: runs a task once, on the main thread, after a delay.
//
// Threads: start and the task run on the main (message) thread; the
// task runs only while the message loop runs. Ownership: the task is held
// until it has run or is replaced; destroying the timer cancels it.
#include <juce_events/juce_events.h>

#include <functional>

namespace kvapp {

class OneShotTimer final : private juce::Timer {
public:
    OneShotTimer() = default;
    ~OneShotTimer() override { stopTimer(); }
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // Replaces a task still waiting.
    void start(int delayMs, std::function<void()> task) {
        task_ = std::move(task);
        startTimer(delayMs);
    }

private:
    void timerCallback() override {
        stopTimer();
        const std::function<void()> task = std::move(task_);
        task_ = nullptr;
        if (task) task();
    }

    std::function<void()> task_;
};

}  // namespace kvapp
