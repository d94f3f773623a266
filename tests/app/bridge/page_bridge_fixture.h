#pragma once
// A page bridge named "PipeKivoro" whose channel page script has linked,
// ticked by the test, with the application and the browser side recorded.
#include <gtest/gtest.h>

#include "app/bridge/back_end_bridge.h"
#include "app/bridge/kivoro_xpcom.h"
#include "tests/app/bridge/bridge_fakes.h"
#include "tests/app/json/page_log.h"

namespace kvtest {

// "initialize" payloads carry four characters, the page name and one
// closing character.
inline const char* kLinkMainPage = "{id:PipeKivoro}";

class PageBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        channel_ = backEnd_.openChannel(&page_);
        channel_->sendMessage("initialize", kLinkMainPage, nullptr);
        // "initialize" reaches the receive queue too; the next tick would drop it.
        juce::String message, payload, channel;
        ASSERT_TRUE(bridge_.popMessage(message, payload, channel));
        ASSERT_EQ(message, "initialize");
        services_.clearRecords();
        page_.clear();
    }

    void push(const juce::String& message, const juce::String& payload = {}) {
        bridge_.pushReceived(XpcomMessage{message, payload, "PipeKivoro"});
    }

    PageLog log_;
    RecordingServices services_;
    CKivoroXpcom bridge_{"PipeKivoro", CKivoroXpcom::Ticking::byCaller};
    FakePageMessenger page_;
    BackEndBridge backEnd_;  // last: its channels close before the rest goes
    I_Messenger* channel_ = nullptr;
};

}  // namespace kvtest
