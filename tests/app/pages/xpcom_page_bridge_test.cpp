// Texts the program sends to the page: a message whose name or payload is
// not UTF-8 is refused whole and logged; nothing of it reaches the page.
#include "app/pages/xpcom_page_bridge.h"

#include "tests/app/bridge/page_bridge_fixture.h"
#include "tests/support/hostile_text.h"

namespace kvtest {
namespace {

class XpcomPageBridgeHostile : public PageBridgeTest,
                               public ::testing::WithParamInterface<HostileText> {
protected:
    kvapp::XpcomPageBridge pageBridge_{bridge_};
};

TEST_P(XpcomPageBridgeHostile, IsRefusedAndTheNextMessageStillGoes) {
    const std::string& bad = GetParam().bytes;
    EXPECT_FALSE(pageBridge_.sendMessage(bad, "x"));
    EXPECT_FALSE(pageBridge_.sendMessage("miniPlayerMode", bad));
    EXPECT_FALSE(pageBridge_.sendJSONMessage("add", "{\"a\": \"" + bad + "\"}"));
    EXPECT_TRUE(page_.received().empty());
    EXPECT_EQ(bridge_.getSendQueueSize(), 0u);
    EXPECT_TRUE(log_.contains("XpcomPageBridge::sendMessage: refused a message whose name of"))
        << log_.text();
    EXPECT_TRUE(log_.contains("XpcomPageBridge::sendMessage: refused a message whose payload of"))
        << log_.text();
    EXPECT_TRUE(log_.contains("XpcomPageBridge::sendJSONMessage: refused a message whose payload"))
        << log_.text();

    EXPECT_TRUE(pageBridge_.sendMessage("miniPlayerMode", "true \xC3\xA9"));
    ASSERT_EQ(page_.received().size(), 1u);
    EXPECT_EQ(page_.received()[0].payload, "true \xC3\xA9");
}

INSTANTIATE_TEST_SUITE_P(Texts, XpcomPageBridgeHostile, ::testing::ValuesIn(hostileTexts()),
                         [](const auto& info) { return hostileName(info.param); });

}  // namespace
}  // namespace kvtest
