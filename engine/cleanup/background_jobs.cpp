#include "engine/cleanup/background_jobs.h"

#include "utl/juce/thread_stop.h"

BackgroundJobs::BackgroundJobs(const juce::String& threadName) : juce::Thread(threadName) {}

BackgroundJobs::~BackgroundJobs() {
    askToStop();
    utl::stopThreadSafely(*this, kStopWaitMs, "BackgroundJobs::~BackgroundJobs");
}

void BackgroundJobs::askToStop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        queue_.clear();
    }
    utl::askThreadToStop(*this);  // wakes it from its wait for a job
}

void BackgroundJobs::add(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_) return;  // the owner is going: nothing new begins
        queue_.push_back(std::move(job));
    }
    // A thread that is running takes the job: starting it again does nothing.
    startThread(juce::Thread::Priority::low);
    notify();
}

bool BackgroundJobs::isIdle() const {
    std::lock_guard<std::mutex> hold(lock_);
    return queue_.empty() && !running_;
}

void BackgroundJobs::run() {
    while (!threadShouldExit()) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!queue_.empty()) {
                job = std::move(queue_.front());
                queue_.pop_front();
                running_ = true;
            }
        }
        if (!job) {
            wait(-1);  // a notify given before this wait ends it at once
            continue;
        }
        job();
        std::lock_guard<std::mutex> hold(lock_);
        running_ = false;
    }
}
