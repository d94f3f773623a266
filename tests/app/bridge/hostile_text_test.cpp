// Text that is not UTF-8 at each place the bridge turns the page's or the
// environment's text into strings: refused with a log line, and nothing else
// changes (no link, no queued message, no answer, no partial value).
#include "tests/support/hostile_text.h"

#include <cstdlib>

#include "app/bridge/channel.h"
#include "app/bridge/kivoro_xpcom_method_call.h"
#include "app/bridge/mozz_xpcom.h"
#include "tests/app/bridge/page_bridge_fixture.h"

namespace kvtest {
namespace {

// Uses the linked fixture together with each hostile text. Each test feeds the text at one place
// where bytes become strings and checks that nothing changed.
class HostileBridgeText : public PageBridgeTest, public ::testing::WithParamInterface<HostileText> {
protected:
    // The bytes are passed as a C string, so they stop at the first NUL, just as the page's texts
    // do.
    const char* bad() const { return GetParam().bytes.c_str(); }

    // The channel still works: an ordinary message reaches the queue.
    void expectChannelStillWorks() {
        // Run after each refusal. The first pop must return this message, which shows that the
        // refused text left nothing queued ahead of it.
        channel_->sendMessage("onClose", "fine", nullptr);
        juce::String message, payload, channel;
        ASSERT_TRUE(bridge_.popMessage(message, payload, channel));
        EXPECT_EQ(message, "onClose");
        EXPECT_EQ(payload, "fine");
    }
};

TEST_P(HostileBridgeText, AMessageNameIsRefusedAndNothingIsQueuedOrAnswered) {
    // A refused name still makes sendMessage return null, just as an accepted one does.
    EXPECT_EQ(channel_->sendMessage(bad(), "x", nullptr), nullptr);
    EXPECT_EQ(bridge_.getReceiveQueueSize(), 0u);
    EXPECT_TRUE(page_.received().empty());
    EXPECT_TRUE(log_.contains("Channel::sendMessage: refused a message whose name of"))
        << log_.text();
    expectChannelStillWorks();
}

TEST_P(HostileBridgeText, APayloadIsRefusedAndNothingIsQueued) {
    EXPECT_EQ(channel_->sendMessage("onClose", bad(), nullptr), nullptr);
    EXPECT_EQ(bridge_.getReceiveQueueSize(), 0u);
    EXPECT_TRUE(log_.contains("Channel::sendMessage: refused a message whose payload of"))
        << log_.text();
    expectChannelStillWorks();
}

// The bad bytes follow the real endpoint name, so a value cut short at the bad bytes would link.
// The channel must stay unlinked, and the fixture's link to page_ must stay.
TEST_P(HostileBridgeText, AnInitializeWithABrokenPayloadLinksNothing) {
    FakePageMessenger other;
    I_Messenger* unlinked = backEnd_.openChannel(&other);
    const std::string payload = std::string("{id:PipeKivoro") + bad() + "}";
    unlinked->sendMessage("initialize", payload.c_str(), nullptr);
    EXPECT_EQ(static_cast<Channel*>(unlinked)->getLink(), nullptr);
    EXPECT_EQ(bridge_.getEndpoint().getToMozillaMessenger(), &page_) << "the old link stays";
    EXPECT_EQ(bridge_.getReceiveQueueSize(), 0u);
}

// After the refusal a valid tooltip still shows, and it is the only message the page receives.
TEST_P(HostileBridgeText, ATooltipTextIsRefusedAndNothingIsShown) {
    backEnd_.showTooltip("PipeKivoro", 1, 2, bad());
    EXPECT_TRUE(page_.received().empty());
    EXPECT_TRUE(log_.contains("BackEndBridge::showTooltip: refused a tooltip text")) << log_.text();
    backEnd_.showTooltip("PipeKivoro", 1, 2, "tip");
    EXPECT_EQ(page_.messages().size(), 1u);
}

// The variable is set by hand and restored right after the send, before any assertion could return
// early and leave it set. The answer keeps the services' own version.
TEST_P(HostileBridgeText, AForcedVersionFromTheEnvironmentIsIgnored) {
    services_.versionLabel = "1.0";
    services_.buildStamp = "today";
    const char* old = std::getenv("KIVORO_FORCE_VERSION_STRING");
    const std::string saved = old != nullptr ? old : "";
    setenv("KIVORO_FORCE_VERSION_STRING", bad(), 1);
    channel_->sendMessage("getVersion", "", nullptr);
    old != nullptr ? setenv("KIVORO_FORCE_VERSION_STRING", saved.c_str(), 1)
                   : unsetenv("KIVORO_FORCE_VERSION_STRING");
    ASSERT_EQ(page_.received().size(), 1u);
    EXPECT_EQ(page_.received()[0].payload, "{fileVersion: '1.0', buildDate: 'today'}");
    EXPECT_TRUE(log_.contains("ignoring KIVORO_FORCE_VERSION_STRING: not valid UTF-8"))
        << log_.text();
}

// The page's texts arrive NUL-terminated: a NUL ends them before the program
// sees it (the browser component refuses such messages).
INSTANTIATE_TEST_SUITE_P(Texts, HostileBridgeText, ::testing::ValuesIn(hostileCStrings()),
                         [](const auto& info) { return hostileName(info.param); });

// A page data file changed outside the program: its value is refused, the
// answer stays as it was, and the file is left alone.
class HostileDataFile : public ::testing::TestWithParam<HostileText> {
protected:
    PageLog log_;
    RecordingServices services_;
};

// A value is first stored the normal way, so the folder and the file exist, and then its bytes are
// overwritten directly. Loading must fail, leave the out-value alone, log the refusal, and leave
// the file's bytes unchanged.
TEST_P(HostileDataFile, IsRefusedAndLeftAsItIs) {
    // Page data is kept under the log's home folder, so the file search in the next test sees only
    // files from this process.
    services_.appDataFolder =
        juce::File(juce::String::fromUTF8(log_.home().path().c_str())).getChildFile("appdata");
    ASSERT_TRUE(KivoroXpcomMethodCall::_storeData("layout", "placeholder"));
    const juce::File file = KivoroXpcomMethodCall::_getDataStoreDir().getChildFile("layout");
    const std::string& bytes = GetParam().bytes;
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));

    juce::String text = "untouched";
    EXPECT_FALSE(KivoroXpcomMethodCall::_loadData("layout", text));
    EXPECT_EQ(text, "untouched");
    EXPECT_TRUE(
        log_.contains("KivoroXpcomMethodCall::_loadData: refusing value of layout: "
                      "not valid UTF-8"))
        << log_.text();
    juce::MemoryBlock kept;
    ASSERT_TRUE(file.loadFileAsData(kept));
    // Compared with the exact length, because the bytes may contain NULs that a C-string
    // comparison would stop at.
    EXPECT_EQ(std::string(static_cast<const char*>(kept.getData()), kept.getSize()), bytes);
}

// As a data name, the hostile bytes fail the check and the store, and a recursive search finds no
// file created under the data folder.
TEST_P(HostileDataFile, AsADataNameIsRefused) {
    services_.appDataFolder =
        juce::File(juce::String::fromUTF8(log_.home().path().c_str())).getChildFile("appdata");
    EXPECT_FALSE(KivoroXpcomMethodCall::isSafeDataName(GetParam().bytes));
    EXPECT_FALSE(KivoroXpcomMethodCall::_storeData(GetParam().bytes, "v"));
    juce::Array<juce::File> files;
    KivoroXpcomMethodCall::_getDataStoreDir().findChildFiles(files, juce::File::findFiles, true);
    EXPECT_TRUE(files.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Texts, HostileDataFile, ::testing::ValuesIn(hostileTexts()),
                         [](const auto& info) { return hostileName(info.param); });

}  // namespace
}  // namespace kvtest
