// Four workers send to the page while page script pushes events and the
// main thread ticks: nothing is lost, duplicated or reordered.
#include <chrono>
#include <set>
#include <thread>

#include "tests/app/bridge/page_bridge_fixture.h"

namespace kvtest {
namespace {

TEST_F(PageBridgeTest, FourSendersAndThePageShareTheBridgeWithoutLossOrDuplicates) {
    constexpr int kWorkers = 4;
    constexpr int kSendsPerWorker = 500;
    constexpr int kPageEvents = 600;
    // The page alternates a peek event (its handler takes it off) with two
    // pop events, so both kinds of queue traffic run during the sends.
    const char* const kPattern[] = {"onApply", "onMinimize", "onRestore"};
    const int kCodes[] = {262, 336, 338};

    services_.onNotify = [this](int code) {
        if (code == 262) {
            juce::String message, payload, channel;
            EXPECT_TRUE(bridge_.popMessage(message, payload, channel));
            EXPECT_EQ(message, "onApply");
        }
    };

    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([this, w] {
            for (int n = 0; n < kSendsPerWorker; ++n)
                bridge_.sendMessage("add", juce::String(w) + ":" + juce::String(n));
        });
    std::thread page([this, &kPattern] {
        for (int i = 0; i < kPageEvents; ++i)
            channel_->sendMessage(kPattern[i % 3], "", nullptr);
    });

    // The main thread ticks until every page event has raised its code.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (services_.codes().size() < static_cast<size_t>(kPageEvents) &&
           std::chrono::steady_clock::now() < deadline) {
        bridge_.tick();
        if (bridge_.getReceiveQueueSize() == 0)
            std::this_thread::yield();
    }
    page.join();
    for (auto& worker : workers)
        worker.join();

    const auto codes = services_.codes();
    ASSERT_EQ(codes.size(), static_cast<size_t>(kPageEvents));
    for (int i = 0; i < kPageEvents; ++i)
        ASSERT_EQ(codes[i], kCodes[i % 3]) << "page event " << i;
    EXPECT_EQ(bridge_.getReceiveQueueSize(), 0u);
    EXPECT_EQ(services_.codesRaisedUnderLock(), 0);

    const auto delivered = page_.received();
    ASSERT_EQ(delivered.size(), static_cast<size_t>(kWorkers * kSendsPerWorker));
    std::set<std::string> seen;
    std::vector<int> next(kWorkers, 0);
    for (const auto& m : delivered) {
        ASSERT_EQ(m.message, "add");
        ASSERT_TRUE(seen.insert(m.payload).second) << "delivered twice: " << m.payload;
        const auto colon = m.payload.find(':');
        const int w = std::stoi(m.payload.substr(0, colon));
        const int n = std::stoi(m.payload.substr(colon + 1));
        ASSERT_EQ(n, next[w]) << "worker " << w << " out of order";
        ++next[w];
    }
    EXPECT_EQ(bridge_.getSendQueueSize(), 0u);
}

}  // namespace
}  // namespace kvtest
