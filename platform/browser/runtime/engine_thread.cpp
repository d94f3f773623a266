/*
 * Runs dispatched tasks on one std::thread that start creates and stop joins. Dispatch appends to
 * the deque under mutex_ and signals wake_; run pops one task at a time and runs it outside the
 * lock. stop sets stopping_, and run keeps going until the deque is empty; only then does it clear
 * accepting_, so tasks queued by running tasks still run. DispatchSync waits on its own condition
 * variable, or runs inline when it is called on the thread itself.
 */
#include "platform/browser/runtime/engine_thread.h"

namespace xre {

EngineThread::~EngineThread() {
    stop();
}

void EngineThread::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second start while running does nothing.
    if (thread_.joinable()) return;
    stopping_ = false;
    accepting_ = true;
    thread_ = std::thread([this] { run(); });
    threadId_ = thread_.get_id();
}

void EngineThread::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) return;
        stopping_ = true;
    }
    wake_.notify_all();
    if (std::this_thread::get_id() == threadId_) {
        thread_.detach();  // stop asked from a task: the thread ends by itself
    } else {
        thread_.join();
    }
    threadId_ = std::thread::id();
}

void EngineThread::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) {
                accepting_ = false;
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

nsresult EngineThread::Dispatch(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!accepting_) return NS_ERROR_NOT_AVAILABLE;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return NS_OK;
}

nsresult EngineThread::DispatchSync(std::function<void()> task) {
    if (std::this_thread::get_id() == threadId_) {
        // Running inline avoids waiting on a task that this same thread would have to run.
        task();
        return NS_OK;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    const nsresult rv = Dispatch([&] {
        task();
        std::lock_guard<std::mutex> lock(doneMutex);
        done = true;
        doneSignal.notify_all();
    });
    if (NS_FAILED(rv)) return rv;
    std::unique_lock<std::mutex> lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
    return NS_OK;
}

nsresult EngineThread::IsOnCurrentThread(bool* onThread) {
    if (onThread == nullptr) return NS_ERROR_NULL_POINTER;
    *onThread = std::this_thread::get_id() == threadId_;
    return NS_OK;
}

}  // namespace xre
