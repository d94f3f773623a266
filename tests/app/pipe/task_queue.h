#pragma once
// A test stand-in for the main thread's queue: the pipe endpoint posts its
// events here and the test thread runs them.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "app/pipe/app_ipc.h"

namespace kvtest {

class TaskQueue {
public:
    kvapp::MainThreadPost poster() {
        return [this](std::function<void()> task) {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
            cv_.notify_all();
        };
    }
    // Waits until a task is queued, without running it; false when none came.
    bool waitForTask() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !tasks_.empty(); });
    }
    // Waits for one task and runs it here; false when none came.
    bool runOne() {
        if (!waitForTask()) return false;
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace kvtest
