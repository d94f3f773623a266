// Vek loaded by the runtime stand-in from its "components" folder: page
// script's request objects reach the program's back end, replies reach page
// script on the engine's main thread in order, and a page that goes closes
// its channels.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/browser/glue/xpcom_glue.h"
#include "platform/browser/page/scripted_page.h"
#include "platform/browser/xpcom/ns_contracts.h"
#include "tests/component/vek/fake_back_end.h"
#include "tests/platform/browser/embedded_runtime.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;

// The address the script host serves TwoRequestsScript under.
constexpr const char* kPage = "kivoro-test://vek";

// Opens two request objects and says hello on each.
class TwoRequestsScript : public xre::page::PageScript {
public:
    void onLoad(xre::page::PageContext& page) override {
        // Each request that createRequest hands out sends one initialize message. A null request
        // is skipped.
        for (int i = 0; i < 2; ++i)
            if (auto* request = page.createRequest())
                answers.push_back(request->send("initialize", "{id: PipeKivoro}"));
    }
    std::vector<std::string> answers;
};

class VekInRuntime : public testing::Test {
protected:
    // The bridge gets the fake back end before the page loads, so requests created in onLoad open
    // their channels to it. The page is then loaded and the test waits for the load to finish.
    void SetUp() override {
        ASSERT_EQ(runtime.start(), NS_OK);
        xpc::ComPtr<IBackEndBridge> bridge;
        ASSERT_EQ(xpc::getService(vek::kBackEndBridgeContractId, bridge), NS_OK);
        ASSERT_EQ(bridge->setBackEnd(&backEnd), NS_OK);
        host.registerScript(kPage, [] { return std::make_unique<TwoRequestsScript>(); });
        ASSERT_TRUE(host.install());
        xpc::ComPtr<kvIPageLoader> loader;
        ASSERT_EQ(xpc::getService(xre::kPageLoaderContractId, loader), NS_OK);
        loader->LoadURI(kPage, "PipeKivoro");
        ASSERT_TRUE(host.waitForLoad(kPage, 10s));
    }
    void TearDown() override { runtime.stop(); }

    kvtest::TempHome home;
    kvtest::FakeBackEnd backEnd;
    kvtest::EmbeddedRuntime runtime;
    xre::page::PageScriptHost host;
};

TEST_F(VekInRuntime, PageScriptReachesTheBackEndOnTheEngineThread) {
    const auto messages = backEnd.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, "initialize");
    EXPECT_EQ(messages[0].payload, "{id: PipeKivoro}");
    // The message was sent from the engine's thread, not the test thread.
    EXPECT_NE(messages[0].thread, std::this_thread::get_id());
    EXPECT_EQ(backEnd.opened().size(), 2u);
    // Each request object opened its own proxy, so the two opened entries differ.
    EXPECT_NE(backEnd.opened()[0], backEnd.opened()[1]) << "one proxy per request object";
    EXPECT_TRUE(host.errors().empty());
}

TEST_F(VekInRuntime, RepliesFromWorkersReachPageScriptInOrderOnTheEngineThread) {
    constexpr int kReplies = 100;
    // Two workers reply on separate channels at the same time. Order must hold within each
    // channel, while the channels may interleave.
    std::thread first([this] {
        for (int i = 0; i < kReplies; ++i) backEnd.reply(0, "a", std::to_string(i).c_str());
    });
    std::thread second([this] {
        for (int i = 0; i < kReplies; ++i) backEnd.reply(1, "b", std::to_string(i).c_str());
    });
    first.join();
    second.join();
    ASSERT_TRUE(host.waitForReplies(2 * kReplies, 20s));

    // next counts the replies seen per request, so each reply's text must equal the count reached
    // so far on its channel.
    int next[2] = {0, 0};
    for (const auto& reply : host.replies()) {
        EXPECT_TRUE(reply.onEngineThread);
        EXPECT_EQ(reply.callbackValue, 1);
        EXPECT_EQ(reply.message, reply.request == 0 ? "a" : "b");
        EXPECT_EQ(reply.text, std::to_string(next[reply.request]++));
    }
    EXPECT_EQ(next[0], kReplies);
    EXPECT_EQ(next[1], kReplies);
}

TEST_F(VekInRuntime, APageThatGoesClosesItsChannelsOnTheEngineThread) {
    const auto opened = backEnd.opened();
    // Removing the page closes both channels. Comparing as sets ignores the order of closing.
    host.uninstall();
    const auto closed = backEnd.closed();
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(std::set<I_Messenger*>(closed.begin(), closed.end()),
              std::set<I_Messenger*>(opened.begin(), opened.end()));
    for (const auto& thread : backEnd.closedOnThreads())
        EXPECT_NE(thread, std::this_thread::get_id());
    // A reply on a closed channel is refused.
    EXPECT_FALSE(backEnd.reply(0, "late", ""));
}

}  // namespace
