// The browser page and the host of the browser control, against the
// stand-in control (recording every call) and recording page services.
#include "app/browser/page_browser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "app/browser/xre_environment.h"
#include "app/json/json_parser.h"
#include "app/json/json_string.h"
#include "platform/browser/glue/strings.h"
#include "tests/app/browser/log_capture.h"
#include "tests/support/hostile_text.h"
#include "tests/support/temp_home.h"

namespace {

using namespace kvbrowser;

// Keeps every service call in public vectors the tests read directly. Bridges it creates report
// their own destruction back here.
class RecordingServices final : public I_PageServices {
public:
    class Bridge final : public I_PageBridgeObject {
    public:
        Bridge(RecordingServices& owner, std::string name)
            : owner_(owner), name_(std::move(name)) {}
        // Runs onBridgeGone inside the destructor, so a test can look at other state at the exact
        // moment the bridge goes.
        ~Bridge() override {
            owner_.events.push_back("bridge gone " + name_);
            if (owner_.onBridgeGone) owner_.onBridgeGone();
        }

    private:
        RecordingServices& owner_;
        std::string name_;
    };

    std::unique_ptr<I_PageBridgeObject> createPageBridge(const std::string& bridgeName) override {
        events.push_back("bridge " + bridgeName);
        return std::make_unique<Bridge>(*this, bridgeName);
    }
    void sendMessage(const std::string& message, const std::string& payload) override {
        sends.emplace_back(message, payload);
    }
    void sendJSONMessage(const std::string& message, const std::string& jsonText) override {
        sends.emplace_back(message, jsonText);
    }
    void sendEvent(const std::string& message) override { sends.emplace_back(message, ""); }
    TrackRecord getCurrentTrack() override { return track; }
    void bringMainWindowToFront() override { events.push_back("front"); }
    void notifyApplication(int code) override { codes.push_back(code); }
    // Only AllowedDropFiles has a value; every other key reads as empty.
    std::string getUserSetting(const std::string& key) override {
        return key == "AllowedDropFiles" ? allowedDropFiles : "";
    }

    std::vector<std::string> events;
    std::vector<std::pair<std::string, std::string>> sends;
    std::vector<int> codes;
    TrackRecord track;
    std::string allowedDropFiles;
    std::function<void()> onBridgeGone;
};

// DropFilter is a singleton whose state carries between tests, so SetUp resets it.
class PageTest : public testing::Test {
protected:
    void SetUp() override { DropFilter::instance().resetForTesting(); }
    void TearDown() override { unsetenv("KIVORO_USE_URL_TXT"); }

    // Every page gets the bridge name "PipeKivoro" and 300x200 bounds, which later expectations
    // assume.
    std::unique_ptr<CKivoroPageBrowser> makePage(
        const std::string& start = "http://start.example/") {
        auto page = std::make_unique<CKivoroPageBrowser>(start, controls, services);
        page->setBridgeName("PipeKivoro");
        page->setBounds(0, 0, 300, 200);
        return page;
    }
    std::vector<ole::ControlCall> calls(int method) const {
        return controls.recorder()->callsOf(method);
    }

    // Declared first, so the GUI library is up before any component is built and is shut down
    // after all of them.
    juce::ScopedJuceInitialiser_GUI juce;
    kvtest::TempHome home;
    // All three options off. The tests for a failing control and a control without the custom
    // interface build their own factories with the first or the second option on.
    ole::StandInControlFactory controls{ole::StandInControlOptions{false, false, false}};
    RecordingServices services;
};

TEST_F(PageTest, CreatingTheBrowserHandsTheControlItsFoldersAndTheStartAddress) {
    auto page = makePage();
    page->createBrowser();
    ASSERT_NE(page->getHost(), nullptr);
    EXPECT_TRUE(page->getHost()->isVisible());
    // The host ends up two pixels shorter than the 300x200 page.
    EXPECT_EQ(page->getHost()->getBounds(), juce::Rectangle<int>(0, 0, 300, 198));
    EXPECT_EQ(page->getHost()->getName(), "AxHostWin");

    const auto init = calls(9);
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].arguments,
              (std::vector<std::u16string>{u"PipeKivoro", xpc::utf8ToUtf16(getDevDirectory()),
                                           xpc::utf8ToUtf16(getDevLogDirectory())}));
    ASSERT_EQ(calls(10).size(), 1u);
    EXPECT_EQ(calls(10)[0].arguments[0], xpc::utf8ToUtf16(getXreDirectory()));
    ASSERT_EQ(calls(11).size(), 1u);
    EXPECT_EQ(calls(11)[0].arguments[0], u"http://start.example/");
    EXPECT_EQ(page->getCurrentAddress(), "http://start.example/");
    EXPECT_EQ(services.events, std::vector<std::string>{"bridge PipeKivoro"});

    // The second createBrowser must not start the control again.
    page->createBrowser();
    EXPECT_EQ(calls(9).size(), 1u) << "a second createBrowser does nothing";
}

// Navigating before createBrowser returns false. After it, an empty address falls back to the
// start address. That gives three recorded navigations: the start at creation, the other address
// and the fallback.
TEST_F(PageTest, NavigationFallsBackToTheStartAddress) {
    auto page = makePage();
    EXPECT_FALSE(page->navigate("http://x.example/")) << "no host yet";
    page->createBrowser();
    page->navigate("http://other.example/");
    EXPECT_EQ(page->getCurrentAddress(), "http://other.example/");
    page->navigate("");
    EXPECT_EQ(page->getCurrentAddress(), "http://start.example/");
    const auto navigations = calls(11);
    ASSERT_EQ(navigations.size(), 3u);
    EXPECT_EQ(navigations[2].arguments[0], u"http://start.example/");

    // With an empty start address there is nothing to fall back to, so the navigation is refused.
    auto blank = makePage("");
    blank->createBrowser();
    EXPECT_FALSE(blank->navigate(""));
}

// With KIVORO_USE_URL_TXT set, creation sends one empty address and the later navigate sends
// nothing.
TEST_F(PageTest, WithUrlTxtTheControlGetsOneEmptyNavigationAndNoOther) {
    setenv("KIVORO_USE_URL_TXT", "1", 1);
    auto page = makePage();
    page->createBrowser();
    page->navigate("http://other.example/");
    const auto navigations = calls(11);
    ASSERT_EQ(navigations.size(), 1u);
    EXPECT_EQ(navigations[0].arguments[0], u"");
}

// After the exception the page has no host and no children, and navigation still answers false.
TEST_F(PageTest, AControlThatCannotBeCreatedThrowsAndLeavesNoHost) {
    ole::StandInControlFactory failing(ole::StandInControlOptions{true, false, false});
    CKivoroPageBrowser page("http://start.example/", failing, services);
    try {
        page.createBrowser();
        FAIL() << "no exception";
    } catch (const CAxHostWinException& e) {
        EXPECT_STREQ(e.what(), "AxHost creation failure");
    }
    EXPECT_EQ(page.getHost(), nullptr);
    EXPECT_EQ(page.getNumChildComponents(), 0);
    EXPECT_FALSE(page.navigate(""));
}

// The host is kept, but the recorder stays empty even after navigate, so the control gets no calls
// at all.
TEST_F(PageTest, AControlWithoutTheCustomInterfaceStaysButGetsNothing) {
    ole::StandInControlFactory plain(ole::StandInControlOptions{false, true, false});
    CKivoroPageBrowser page("http://start.example/", plain, services);
    page.createBrowser();
    ASSERT_NE(page.getAxHost(), nullptr);
    EXPECT_FALSE(page.getAxHost()->hasCustomInterface());
    page.navigate("http://other.example/");
    EXPECT_TRUE(plain.recorder()->calls().empty());
}

TEST_F(PageTest, TheHostsSiteForwardsToTheControlsOwnSite) {
    auto page = makePage();
    page->createBrowser();
    CAxHostClientSite& site = page->getAxHost()->clientSite();
    ASSERT_NE(site.innerSite(), nullptr);
    EXPECT_EQ(site.SaveObject(), ole::S_OK) << "the control's site answers";
    // Starts non-null so the test shows GetMoniker leaves the answer alone when it forwards to the
    // inner site.
    ole::IMoniker* moniker = reinterpret_cast<ole::IMoniker*>(&site);
    EXPECT_EQ(site.GetMoniker(0, 0, &moniker), ole::E_NOTIMPL);
}

TEST(ClientSite, WithoutAnInnerSiteItAnswersOnItsOwn) {
    auto* site = new CAxHostClientSite;
    site->AddRef();
    EXPECT_EQ(site->SaveObject(), ole::E_FAIL);
    // Set non-null beforehand, so a null afterwards shows the method cleared it.
    ole::IMoniker* moniker = reinterpret_cast<ole::IMoniker*>(site);
    EXPECT_EQ(site->GetMoniker(0, 0, &moniker), ole::E_NOTIMPL);
    EXPECT_EQ(moniker, nullptr);
    ole::IOleContainer* container = reinterpret_cast<ole::IOleContainer*>(site);
    EXPECT_EQ(site->GetContainer(&container), ole::E_NOINTERFACE);
    EXPECT_EQ(container, nullptr);
    EXPECT_EQ(site->ShowObject(), ole::S_OK);
    EXPECT_EQ(site->OnShowWindow(true), ole::S_OK);
    EXPECT_EQ(site->RequestNewObjectLayout(), ole::E_NOTIMPL);

    void* result = nullptr;
    EXPECT_EQ(site->QueryInterface(ole::IOleClientSite::kIID, &result), ole::S_OK);
    EXPECT_EQ(result, static_cast<ole::IOleClientSite*>(site));
    EXPECT_EQ(site->QueryInterface(ole::IOleObject::kIID, &result), ole::E_NOINTERFACE);
    // A null out pointer is refused before the interface is even looked at.
    EXPECT_EQ(site->QueryInterface(ole::IUnknown::kIID, nullptr), ole::E_INVALIDARG);
    // One AddRef after new and two Releases reach zero, so a new site starts with a count of one.
    EXPECT_EQ(site->Release(), 1u);
    EXPECT_EQ(site->Release(), 0u);
}

TEST_F(PageTest, DestroyingThePageDropsTheBridgeThenTerminatesTheControl) {
    kvtest::LogCapture log(home);
    auto page = makePage();
    page->createBrowser();
    // 99 is a sentinel. It stays unless onBridgeGone runs, and it becomes 0 only if no terminate
    // call was recorded before the bridge went.
    size_t terminatedBeforeBridgeWent = 99;
    services.onBridgeGone = [&] { terminatedBeforeBridgeWent = calls(12).size(); };
    page.reset();
    EXPECT_EQ(terminatedBeforeBridgeWent, 0u) << "the bridge goes before the control ends";
    EXPECT_EQ(services.events,
              (std::vector<std::string>{"bridge PipeKivoro", "bridge gone PipeKivoro"}));
    EXPECT_EQ(calls(12).size(), 1u);
    EXPECT_TRUE(log.containsAt(7, "CKivoroClientPage::~CKivoroClientPage: the end"));
}

// The setting mixes comma, space and semicolon separators and upper case. x.flac is accepted
// against FLAC, Song.MP3 is accepted as well, and notes.txt alone raises nothing.
TEST_F(PageTest, AnAcceptedDropRaisesFilesDropped) {
    services.allowedDropFiles = "wav, FLAC;ogg";
    auto page = makePage();
    page->createBrowser();
    CAxHostWin& host = *page->getAxHost();
    host.filesDropped(juce::StringArray{"/m/notes.txt"}, 0, 0);
    EXPECT_TRUE(services.codes.empty());
    host.filesDropped(juce::StringArray{"/m/Song.MP3", "/m/notes.txt", "/m/x.flac"}, 0, 0);
    EXPECT_EQ(services.codes, std::vector<int>{kNotifyFilesDropped});
    EXPECT_EQ(getAcceptedDropFiles(), (std::vector<std::string>{"/m/Song.MP3", "/m/x.flac"}));
    // An empty drag still counts as interesting to the host.
    EXPECT_TRUE(host.isInterestedInFileDrag({}));
    page.reset();
    EXPECT_TRUE(getAcceptedDropFiles().empty()) << "the list goes with the host";
}

// Genre_2 is the source of the "genre" member, and the Filename is the source of trackId. There is
// no year field, so "year" must come out as an empty text.
TEST_F(PageTest, AudioPlayedCarriesTheCurrentTrackInOrder) {
    services.track = {{"TrackArtist", "Artist"}, {"AlbumTitle", "Album"}, {"TrackTitle", "Title"},
                      {"Genre_2", "Rock"},       {"TrackNumber", "7"},    {"Filename", "/m/a.mp3"}};
    auto page = makePage();
    // The fields passed to sendAudioPlayed are not used: the track comes from getCurrentTrack, and
    // "ignored" must not appear.
    page->sendAudioPlayed("iTunes", {{"TrackTitle", "ignored"}});
    ASSERT_EQ(services.sends.size(), 1u);
    EXPECT_EQ(services.sends[0].first, "audioPlayed");
    const std::string json = services.sends[0].second;
    // Members in order, with the missing year as an empty text.
    size_t at = 0;
    // Each piece is searched from the end of the previous match, so the members must appear in
    // exactly this order.
    for (const char* piece : {"\"track\"", "\"artist\"", "\"Artist\"", "\"album\"", "\"Album\"",
                              "\"trackTitle\"", "\"Title\"", "\"genre\"", "\"Rock\"", "\"year\"",
                              "\"\"", "\"trackNumber\"", "\"7\"", "\"trackId\"", "a.mp3\""}) {
        const size_t found = json.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << " after " << at << " in " << json;
        at = found + std::string(piece).size();
    }
    EXPECT_EQ(json.find("ignored"), std::string::npos);

    // A pause is sent as an event with an empty payload. The JSONString payload arrives as
    // "\"about\"" with its quotes.
    page->sendAudioPaused("iTunes");
    page->sendText("miniPlayerMode", "true");
    page->sendJSON("menuClick", JSONString("about"));
    ASSERT_EQ(services.sends.size(), 4u);
    EXPECT_EQ(services.sends[1], std::make_pair(std::string("audioPaused"), std::string()));
    EXPECT_EQ(services.sends[2],
              std::make_pair(std::string("miniPlayerMode"), std::string("true")));
    EXPECT_EQ(services.sends[3],
              std::make_pair(std::string("menuClick"), std::string("\"about\"")));
}

// A track field that is not text goes to the page empty (logged); the
// others are sent as they were.
class AudioPlayedHostileField : public testing::TestWithParam<kvtest::HostileText> {};

TEST_P(AudioPlayedHostileField, IsSentEmptyWithTheOtherFieldsKept) {
    kvtest::TempHome home;
    kvtest::LogCapture log(home);
    // Only the artist is hostile. The test checks that this one field empties while the rest
    // survive.
    const TrackRecord track = {{"TrackArtist", GetParam().bytes},
                               {"AlbumTitle", "Album"},
                               {"TrackTitle", "Title"},
                               {"Filename", "/m/a.mp3"}};
    // The JSON is built directly, without a page, and must still parse. The hostile field is
    // refused and logged instead of breaking the text.
    const std::string json = makeAudioPlayedJson(track);
    JSONObject parsed, payload, fields;
    ASSERT_EQ(JSONParser::parse(juce::String::fromUTF8(json.data(), static_cast<int>(json.size())),
                                parsed),
              0)
        << json;
    ASSERT_TRUE(parsed.getObject(JSONParser::RESULT, payload));
    ASSERT_TRUE(payload.getObject("track", fields));
    EXPECT_EQ(fields.getString("artist"), "");
    EXPECT_EQ(fields.getString("album"), "Album");
    EXPECT_EQ(fields.getString("trackTitle"), "Title");
    EXPECT_EQ(fields.getString("trackId"), "/m/a.mp3");
    EXPECT_TRUE(log.contains("makeAudioPlayedJson: refused a text of")) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Texts, AudioPlayedHostileField, testing::ValuesIn(kvtest::hostileTexts()),
                         [](const auto& info) { return kvtest::hostileName(info.param); });

TEST_F(PageTest, PageBasics) {
    auto page = makePage();
    std::string name;
    EXPECT_TRUE(page->getPageName(name));
    EXPECT_EQ(name, "Main");
    EXPECT_EQ(page->getName(), "Main");
    int width = 0;
    int height = 0;
    EXPECT_TRUE(page->getBrowserSize(width, height));
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 198);
    page->notify();
    EXPECT_EQ(services.events, std::vector<std::string>{"front"});

    struct FadeCase {
        float level;
        bool opaque;
        float fade;
    };
    // The cases show the fade held to 0..1, with NaN and negatives going to 0. The page is opaque
    // only at 1 or above, e.g. 1.5 gives fade 1.0 and opaque.
    const FadeCase cases[] = {{0.25f, false, 0.25f}, {1.5f, true, 1.0f}, {0.0f, false, 0.0f},
                              {-0.5f, false, 0.0f},  {NAN, false, 0.0f}, {1.0f, true, 1.0f}};
    for (const FadeCase& c : cases) {
        page->setFade(c.level);
        EXPECT_EQ(page->isOpaque(), c.opaque) << c.level;
        EXPECT_EQ(page->getFade(), c.fade) << c.level;
    }
}

}  // namespace
