// Channels and endpoints: linking by "initialize", the immediate
// "getVersion" answer, closing channels and destroying endpoints without
// dangling links, and tooltips.
#include <cstdlib>

#include "app/bridge/channel.h"
#include "app/bridge/mozz_xpcom.h"
#include "tests/app/bridge/page_bridge_fixture.h"

namespace kvtest {
namespace {

struct LinkCase {
    const char* name;
    const char* payload;
    bool links;
    friend void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }
};

class InitializeTest : public ::testing::TestWithParam<LinkCase> {};

// Each case builds its own bridge, page and back end instead of using the shared fixture, so no
// link exists before the "initialize" under test.
TEST_P(InitializeTest, LinksTheChannelToThePageNamedInThePayload) {
    const LinkCase& c = GetParam();
    PageLog log;
    // Shows debug lines in the log, which the last expectation searches for the lookup failure.
    log.showDebugLines();
    // The endpoint's name is the id that the linking payloads must carry. Ticking is left to the
    // caller, and this test never ticks, so whatever reaches the receive queue is still there to
    // be counted.
    CKivoroXpcom bridge("PipeKivoro", CKivoroXpcom::Ticking::byCaller);
    FakePageMessenger page;
    BackEndBridge backEnd;
    // The cast gives access to getLink, which the checks below read.
    auto* channel = static_cast<Channel*>(backEnd.openChannel(&page));

    // sendMessage returns null for "initialize" whether or not a page was found. Linking shows
    // only in the state of the channel and the endpoint.
    EXPECT_EQ(channel->sendMessage("initialize", c.payload, nullptr), nullptr);
    // Both sides of the link are checked: the channel points at the endpoint, and the endpoint's
    // outgoing messenger is this page.
    EXPECT_EQ(channel->getLink() == &bridge.getEndpoint(), c.links);
    EXPECT_EQ(bridge.getEndpoint().getToMozillaMessenger() == &page, c.links);
    // A linked "initialize" also reaches the page's queue; an unlinked one
    // goes nowhere.
    EXPECT_EQ(bridge.getReceiveQueueSize(), c.links ? 1u : 0u);
    // The whole log is printed on failure, so a lookup that was missed or not expected can be
    // seen.
    EXPECT_EQ(log.contains("Channel::sendMessage: LINK NOT FOUND"), !c.links) << log.text();
}

// Whitespace around or inside the braces is accepted, but the name must match exactly, case
// included. An empty id, a payload too short to hold one, and an empty string all link nothing.
// The lambda names each generated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Payloads, InitializeTest,
    ::testing::Values(LinkCase{"braces", "{id:PipeKivoro}", true},
                      LinkCase{"white_space_around", "  \t{id:PipeKivoro}\n ", true},
                      LinkCase{"white_space_inside", "{id: PipeKivoro }", true},
                      LinkCase{"case_counts", "{id:pipekivoro}", false},
                      LinkCase{"other_page", "{id:PipeOther}", false},
                      LinkCase{"no_name", "{id:}", false},
                      LinkCase{"too_short", "{i}", false},
                      LinkCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The fixture's channel is already linked. Popping returns messages in the order they were sent,
// with the endpoint's name as the third value.
TEST_F(PageBridgeTest, MessagesOnALinkedChannelReachTheQueueAndNullTextsCountAsEmpty) {
    channel_->sendMessage("onClose", "x", nullptr);
    // A null name, a null payload and a null third argument are accepted. The message is queued
    // with empty texts, not dropped.
    channel_->sendMessage(nullptr, nullptr, nullptr);
    juce::String message, payload, channel;
    ASSERT_TRUE(bridge_.popMessage(message, payload, channel));
    EXPECT_EQ(message, "onClose");
    EXPECT_EQ(payload, "x");
    EXPECT_EQ(channel, "PipeKivoro");
    ASSERT_TRUE(bridge_.popMessage(message, payload, channel));
    EXPECT_EQ(message, "");
    EXPECT_EQ(payload, "");
    // A third pop finds the queue empty and reports false.
    EXPECT_FALSE(bridge_.popMessage(message, payload, channel));
    EXPECT_EQ(message, "");  // untouched when empty
}

// This second channel never links, because its "initialize" names no existing endpoint. Neither
// message adds to the fixture bridge's queue.
TEST_F(PageBridgeTest, AnUnlinkedChannelDropsWhatItGets) {
    FakePageMessenger other;
    I_Messenger* unlinked = backEnd_.openChannel(&other);
    unlinked->sendMessage("onClose", "", nullptr);
    unlinked->sendMessage("initialize", "{id:NoSuchPage}", nullptr);
    EXPECT_EQ(bridge_.getReceiveQueueSize(), 0u);
}

TEST_F(PageBridgeTest, GetVersionIsAnsweredAtOnceEscapedAndNeverQueued) {
    services_.versionLabel = "1.0 'beta'";
    services_.buildStamp = "C:\\build";
    // The answer goes straight back to this page's messenger while sendMessage runs. The call
    // itself still returns null.
    EXPECT_EQ(channel_->sendMessage("getVersion", "", nullptr), nullptr);
    const auto got = page_.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, "version");
    EXPECT_EQ(got[0].payload, R"({fileVersion: '1.0 \'beta\'', buildDate: 'C:\\build'})");
    // The fake records whether the bridge lock was held during its call; the answer must arrive
    // with the lock free.
    EXPECT_FALSE(got[0].bridgeLockHeld);
    EXPECT_EQ(bridge_.getReceiveQueueSize(), 0u);

    // Also on a channel that no page has linked.
    FakePageMessenger other;
    // A null payload is accepted for getVersion as well.
    backEnd_.openChannel(&other)->sendMessage("getVersion", nullptr, nullptr);
    EXPECT_EQ(other.messages(), std::vector<std::string>{"version"});
}

// Restores an environment variable when it goes.
class ScopedEnv {
public:
    // Saves the current value, if there is one, before changing it. A null value unsets the
    // variable instead of setting it.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    // An empty saved value is treated like an unset one. A variable that was set but empty
    // beforehand is therefore left unset afterwards.
    ~ScopedEnv() { old_.empty() ? unsetenv(name_) : setenv(name_, old_.c_str(), 1); }

private:
    // Keeps the caller's pointer rather than a copy, so the name must outlive the object; string
    // literals do.
    const char* name_;
    std::string old_;
};

// Traces the order of precedence. With both variables unset, the ForceVersion setting replaces the
// version and the date keeps its default. With both variables set, the environment wins over both
// settings.
TEST_F(PageBridgeTest, ForcedSettingsAndThenTheEnvironmentReplaceTheVersion) {
    ScopedEnv noVersion("KIVORO_FORCE_VERSION_STRING", nullptr);
    ScopedEnv noDate("KIVORO_FORCE_BUILDDATE_STRING", nullptr);
    services_.userSettings["ForceVersion"] = "9.9";
    channel_->sendMessage("getVersion", "", nullptr);
    EXPECT_EQ(page_.received().back().payload,
              "{fileVersion: '9.9', buildDate: 'Mon Sep 22 15:55:49 PDT 2008'}");

    ScopedEnv version("KIVORO_FORCE_VERSION_STRING", "7.7.7");
    ScopedEnv date("KIVORO_FORCE_BUILDDATE_STRING", "today");
    // ForceBuildDate is set here, but the environment's date still wins over it.
    services_.userSettings["ForceBuildDate"] = "yesterday";
    channel_->sendMessage("getVersion", "", nullptr);
    EXPECT_EQ(page_.received().back().payload, "{fileVersion: '7.7.7', buildDate: 'today'}");

    // An empty variable counts as absent, so the version falls back to the ForceVersion setting.
    // On exit the guards unwind in reverse order: this one restores "7.7.7", the next restores the
    // unset state, and the first restores the original value.
    ScopedEnv emptyVersion("KIVORO_FORCE_VERSION_STRING", "");
    channel_->sendMessage("getVersion", "", nullptr);
    EXPECT_EQ(page_.received().back().payload, "{fileVersion: '9.9', buildDate: 'today'}");
}

// Closing removes the channel and clears the endpoint's messenger. page_.close() makes the fake
// count every later call made on it.
TEST_F(PageBridgeTest, ClosingTheLinkedChannelLeavesNoLinkToItsMessenger) {
    backEnd_.closeChannel(&page_);
    page_.close();
    EXPECT_EQ(backEnd_.getChannelCount(), 0u);
    EXPECT_EQ(bridge_.getEndpoint().getToMozillaMessenger(), nullptr);

    // A queued message and a tooltip now have no page to reach, and callsAfterClose shows that
    // neither touched the closed messenger.
    bridge_.sendMessage("add", "{ }");
    backEnd_.showTooltip("PipeKivoro", 1, 2, "tip");
    EXPECT_EQ(page_.callsAfterClose(), 0);
}

// A reloaded page opens a second channel and links the endpoint again. Closing the older channel
// must not clear the newer link, so the message and the tooltip reach the reloaded page in that
// order.
TEST_F(PageBridgeTest, ClosingAnOlderChannelKeepsTheNewerLink) {
    FakePageMessenger reloaded;
    backEnd_.openChannel(&reloaded)->sendMessage("initialize", kLinkMainPage, nullptr);
    backEnd_.closeChannel(&page_);
    page_.close();

    bridge_.sendMessage("add", "{ }");
    backEnd_.showTooltip("PipeKivoro", 1, 2, "tip");
    EXPECT_EQ(reloaded.messages(), std::vector<std::string>({"add", "onTooltipShow"}));
    EXPECT_EQ(page_.callsAfterClose(), 0);
}

// Closing a messenger that never had a channel, or a null one, leaves the single channel and its
// link in place.
TEST_F(PageBridgeTest, ClosingAChannelThatWasNeverOpenedChangesNothing) {
    FakePageMessenger stranger;
    backEnd_.closeChannel(&stranger);
    backEnd_.closeChannel(nullptr);
    EXPECT_EQ(backEnd_.getChannelCount(), 1u);
    bridge_.sendEvent("audioPaused");
    EXPECT_EQ(page_.messages(), std::vector<std::string>{"audioPaused"});
}

// The bridge lives only in the inner scope. Destroying it must clear the channel's link and take
// its name out of the lookup.
TEST(EndpointLifetimeTest, DestroyingAPageBridgeUnlinksItsChannels) {
    PageLog log;
    FakePageMessenger page;
    BackEndBridge backEnd;
    auto* channel = static_cast<Channel*>(backEnd.openChannel(&page));
    {
        CKivoroXpcom bridge("Transient", CKivoroXpcom::Ticking::byCaller);
        channel->sendMessage("initialize", "{id:Transient}", nullptr);
        ASSERT_NE(channel->getLink(), nullptr);
    }
    EXPECT_EQ(channel->getLink(), nullptr);
    EXPECT_EQ(findMozzXpcom("Transient"), nullptr);
    // A message on the channel now goes nowhere (and touches nothing freed).
    channel->sendMessage("onClose", "", nullptr);

    // A new page of the same name is reached only after a new "initialize".
    CKivoroXpcom again("Transient", CKivoroXpcom::Ticking::byCaller);
    // An endpoint of the same name does not inherit the old link, so this message is dropped.
    // After a fresh "initialize", both that message and the next onClose are queued, which gives
    // 2.
    channel->sendMessage("onClose", "", nullptr);
    EXPECT_EQ(again.getReceiveQueueSize(), 0u);
    channel->sendMessage("initialize", "{id:Transient}", nullptr);
    channel->sendMessage("onClose", "", nullptr);
    EXPECT_EQ(again.getReceiveQueueSize(), 2u);
}

// With two endpoints of one name, the lookup returns the one built first and matches case exactly.
// A fresh endpoint has nothing to receive.
TEST(EndpointRegistryTest, FindsTheFirstEndpointOfAName) {
    CKivoroXpcom first("Twin", CKivoroXpcom::Ticking::byCaller);
    CKivoroXpcom second("Twin", CKivoroXpcom::Ticking::byCaller);
    EXPECT_EQ(findMozzXpcom("Twin"), &first.getEndpoint());
    EXPECT_EQ(findMozzXpcom("twin"), nullptr);
    juce::String message, payload;
    EXPECT_FALSE(first.getEndpoint().RcvFromMozilla(message, payload));
}

// Tooltips go straight to the page's messenger and never through the queues. The text is escaped
// like the version fields. An unknown page name, or a null name or text, sends nothing.
TEST_F(PageBridgeTest, TooltipsGoStraightToTheFirstChannelOfThePage) {
    backEnd_.showTooltip("PipeKivoro", 10, -4, "Don't \\ panic");
    backEnd_.hideTooltip("PipeKivoro");
    backEnd_.showTooltip("NoSuchPage", 1, 1, "x");
    backEnd_.showTooltip(nullptr, 1, 1, nullptr);
    backEnd_.hideTooltip(nullptr);

    const auto got = page_.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, "onTooltipShow");
    EXPECT_EQ(got[0].payload, R"({x: 10, y: -4, text: 'Don\'t \\ panic'})");
    EXPECT_EQ(got[1].message, "onTooltipHide");
    // Hiding carries an empty object.
    EXPECT_EQ(got[1].payload, "{}");
    EXPECT_EQ(bridge_.getSendQueueSize(), 0u);  // outside the queues
}

// The log directory is the common app data folder of the log's home, with a fixed subfolder added.
TEST(BackEndBridgeTest, TheLogDirectoryIsTheLogWritersFolder) {
    PageLog log;
    BackEndBridge backEnd;
    EXPECT_EQ(std::string(backEnd.getLogDirectory()), log.home().commonAppData() + "/KivoroWorks");
}

// The process-wide back end may still hold channels from other tests, so counts are compared with
// the starting count, not with a fixed number.
TEST(BackEndBridgeTest, TheProcessWideBackEndOpensAndClosesChannels) {
    PageLog log;
    CKivoroXpcom bridge("SharedBackEnd", CKivoroXpcom::Ticking::byCaller);
    FakePageMessenger page;
    BackEndBridge& shared = getBackEndBridge();
    const size_t before = shared.getChannelCount();
    shared.openChannel(&page)->sendMessage("initialize", "{id:SharedBackEnd}", nullptr);
    EXPECT_EQ(shared.getChannelCount(), before + 1);
    EXPECT_EQ(bridge.getEndpoint().getToMozillaMessenger(), &page);

    // Closing the channel also unlinks the endpoint, so it keeps no pointer to the page, which
    // goes out of scope at the end of the test.
    shared.closeChannel(&page);
    EXPECT_EQ(shared.getChannelCount(), before);
    EXPECT_EQ(bridge.getEndpoint().getToMozillaMessenger(), nullptr);
}

}  // namespace
}  // namespace kvtest
