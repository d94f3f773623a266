// The 50 ms timer: with a real message loop, a page event becomes its code
// on the message thread without anyone calling tick().
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <juce_events/juce_events.h>

#include "app/bridge/back_end_bridge.h"
#include "app/bridge/kivoro_xpcom.h"
#include "tests/app/bridge/bridge_fakes.h"
#include "tests/app/json/page_log.h"

namespace kvtest {
namespace {

TEST(PageBridgeTimerTest, TheTimerTurnsPageEventsIntoCodesOnTheMessageThread) {
    PageLog log;
    juce::ScopedJuceInitialiser_GUI juce;
    RecordingServices services;
    bool onMessageThread = true;
    services.onNotify = [&](int) {
        onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
    };

    CKivoroXpcom bridge("PipeKivoro");
    FakePageMessenger page;
    BackEndBridge backEnd;
    I_Messenger* channel = backEnd.openChannel(&page);
    // Page script runs on another thread here, as the engine's would.
    std::thread script([channel] {
        channel->sendMessage("initialize", "{id:PipeKivoro}", nullptr);
        channel->sendMessage("onMinimize", "", nullptr);
        channel->sendMessage("onRestore", "", nullptr);
    });
    script.join();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (services.codes().size() < 2 && std::chrono::steady_clock::now() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);

    EXPECT_EQ(services.codes(), std::vector<int>({336, 338}));
    EXPECT_TRUE(onMessageThread);
    EXPECT_EQ(bridge.getReceiveQueueSize(), 0u);
}

}  // namespace
}  // namespace kvtest
