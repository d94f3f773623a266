// The clean-up controller's job threads: jobs run one at a time in the
// order they came, from any thread; a closing owner drops the jobs not
// begun, takes no new one, and lets the one under way end at its next step.
#include "engine/cleanup/background_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

bool waitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(BackgroundJobs, RunOneAtATimeInTheOrderTheyCame) {
    BackgroundJobs jobs("test jobs");
    std::mutex lock;
    std::vector<int> ran;
    std::atomic<int> running{0}, overlaps{0};
    auto job = [&](int n) {
        return [&, n] {
            if (++running > 1) ++overlaps;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            {
                std::lock_guard<std::mutex> hold(lock);
                ran.push_back(n);
            }
            --running;
        };
    };
    // Two threads add their jobs at once; each one's jobs keep their order.
    std::thread other([&] {
        for (int n = 100; n < 150; ++n) jobs.add(job(n));
    });
    for (int n = 0; n < 50; ++n) jobs.add(job(n));
    other.join();
    ASSERT_TRUE(waitFor([&] { return jobs.isIdle(); }));
    EXPECT_EQ(overlaps, 0);
    ASSERT_EQ(ran.size(), 100u);
    int lastLow = -1, lastHigh = 99;
    for (int n : ran) {
        int& last = n < 100 ? lastLow : lastHigh;
        EXPECT_GT(n, last);
        last = n;
    }
}

TEST(BackgroundJobs, AClosingOwnerLetsTheRunningJobEndAtItsNextStep) {
    std::atomic<int> steps{0}, queuedRan{0};
    std::atomic<bool> started{false};
    {
        BackgroundJobs jobs("test jobs");
        jobs.add([&] {
            started = true;
            while (!jobs.stopRequested() && steps < 100000) {
                ++steps;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        jobs.add([&] { ++queuedRan; });
        ASSERT_TRUE(waitFor([&] { return started.load(); }));
        jobs.askToStop();
        ASSERT_TRUE(waitFor([&] { return jobs.isIdle(); }));
        // After the request, also once the thread has ended: not taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        jobs.add([&] { ++queuedRan; });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_LT(steps, 100000) << "the running job saw the request";
    EXPECT_EQ(queuedRan, 0);
}

}  // namespace
