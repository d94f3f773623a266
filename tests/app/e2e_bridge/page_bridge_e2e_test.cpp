// End to end: the program starts the browser runtime stand-in, which loads
// Vek from its "components" folder; the main page creates its browser host
// and bridge; the stand-in control navigates the engine to a scripted page.
// Page script sends "initialize", "getVersion", "onNavigate", three
// "methodCall"s and "onClose". The program raises its codes on the main
// thread and answers, and every reply reaches page script in order on the
// engine's main thread.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "app/bridge/back_end_bridge.h"
#include "app/bridge/kivoro_xpcom.h"
#include "app/browser/mozilla_bridge.h"
#include "app/browser/page_browser.h"
#include "app/json/json_object.h"
#include "app/json/json_parser.h"
#include "platform/browser/page/scripted_page.h"
#include "tests/app/e2e_bridge/page_services_fixture.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kStartPage = "kivoro-test://main";

bool parseObject(const std::string& text, JSONObject& into) {
    JSONObject parsed;
    return JSONParser::parse(juce::String::fromUTF8(text.c_str()), parsed) == 0 &&
           parsed.getObject(JSONParser::RESULT, into);
}

// Page script of the main page.
class MainPageScript : public xre::page::PageScript {
public:
    // Page script starts once `go` is set, so the test can send first.
    explicit MainPageScript(std::shared_future<void> go) : go_(std::move(go)) {}

    void onLoad(xre::page::PageContext& page) override {
        ASSERT_EQ(go_.wait_for(30s), std::future_status::ready);
        auto* request = page.createRequest();
        ASSERT_NE(request, nullptr);
        // Before "initialize" the channel has no page: this is dropped.
        request->send("onMinimize", "");
        request->send("initialize", "{id: PipeKivoro }");
        request->send("getVersion", "");
        request->send("onNavigate", "'cleanUp'");
        request->send(
            "methodCall",
            R"({"id": "1", "name": "storeData", "value": {"name": "note", "value": "hello"}})");
        request->send("methodCall",
                      R"({"id": "2", "name": "loadData", "value": {"name": "note"}})");
        request->send("methodCall", R"({"id": "3", "name": "getPreferences", "value": {}})");
        request->send("onClose", "");
    }

private:
    std::shared_future<void> go_;
};

class PageBridgeEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        setenv("KIVORO_USE_DEV_XRE", KV_XRE_DIR, 1);
        services.appDataFolder = juce::File(juce::String::fromUTF8(home.file("appdata").c_str()));
        services.runMethodCalls = true;
        services.versionLabel = "1.2.3.4 (KivoroApp)";
        services.buildStamp = "Tue Dec 1 10:00:00 UTC 2026";
        services.stringPreferences["defaultTab"] = "PipeCleanupTab";
        services.stringPreferences["languagePreference"] = "en";
        services.boolPreferences["hideTips"] = true;
        services.onNotify = [this](int) {
            if (!juce::MessageManager::existsAndIsCurrentThread()) ++codesOffMainThread;
        };
    }
    void TearDown() override {
        page.reset();  // unloads the page on the engine's thread, closing its channels
        kvbrowser::termMozillaBridge();
        unsetenv("KIVORO_USE_DEV_XRE");
    }

    // Runs the main thread's message loop until `done` or the deadline.
    template <class Done>
    bool runUntil(Done done, std::chrono::seconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        }
        return true;
    }

    kvtest::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    kvtest::BridgeServices services;
    kvtest::BridgePageServices pageServices{services};
    ole::StandInControlFactory controls;
    xre::page::PageScriptHost script;
    std::unique_ptr<kvbrowser::CKivoroPageBrowser> page;
    int codesOffMainThread = 0;
};

TEST_F(PageBridgeEndToEnd, PageScriptAndProgramTalkThroughTheComponent) {
    ASSERT_EQ(kvbrowser::initMozillaBridge(&getBackEndBridge()), 1);
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    script.registerScript(kStartPage,
                          [started] { return std::make_unique<MainPageScript>(started); });
    ASSERT_TRUE(script.install());

    page = std::make_unique<kvbrowser::CKivoroPageBrowser>(kStartPage, controls, pageServices);
    page->setBridgeName("PipeKivoro");
    page->setBounds(0, 0, 400, 300);
    page->createBrowser();
    ASSERT_NE(pageServices.bridge, nullptr);
    // Sent before the page has linked its channel: dropped, never delivered later.
    pageServices.sendMessage("add", "{\"early\": true}");
    EXPECT_EQ(pageServices.bridge->getSendQueueSize(), 0u);
    go.set_value();

    ASSERT_TRUE(runUntil([&] {
        return services.codes().size() >= 2 && script.replies().size() >= 4;
    })) << "codes "
        << services.codes().size() << ", replies " << script.replies().size();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);  // nothing more arrives

    EXPECT_EQ(services.codes(), (std::vector<int>{306, 337})) << "onMinimize came before the link";
    EXPECT_EQ(codesOffMainThread, 0);
    EXPECT_EQ(services.codesRaisedUnderLock(), 0);

    const auto replies = script.replies();
    std::string seen;
    for (const auto& reply : replies) seen += reply.message + " " + reply.text + "\n";
    ASSERT_EQ(replies.size(), 4u) << seen;
    for (const auto& reply : replies) {
        EXPECT_TRUE(reply.onEngineThread) << reply.message;
        EXPECT_EQ(reply.callbackValue, 1);
        EXPECT_EQ(reply.text.find("early"), std::string::npos);
    }
    EXPECT_EQ(replies[0].message, "version");
    EXPECT_EQ(replies[0].text,
              "{fileVersion: '1.2.3.4 (KivoroApp)', buildDate: 'Tue Dec 1 10:00:00 UTC 2026'}");

    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(replies[i].message, "methodResponse");
    JSONObject stored;
    JSONObject loaded;
    JSONObject preferences;
    ASSERT_TRUE(parseObject(replies[1].text, stored)) << replies[1].text;
    ASSERT_TRUE(parseObject(replies[2].text, loaded)) << replies[2].text;
    ASSERT_TRUE(parseObject(replies[3].text, preferences)) << replies[3].text;
    EXPECT_EQ(stored.getString("id"), "1");
    EXPECT_EQ(stored.getString("name"), "note");
    EXPECT_EQ(stored.getString("value"), "OK");
    EXPECT_EQ(loaded.getString("id"), "2");
    EXPECT_EQ(loaded.getString("value"), "hello");
    EXPECT_EQ(preferences.getString("id"), "3");
    JSONObject prefs;
    ASSERT_TRUE(preferences.getObject("value", prefs));
    EXPECT_EQ(prefs.getString("defaultTab"), "PipeCleanUpTab");
    EXPECT_EQ(prefs.getString("language"), "en");
    EXPECT_TRUE(script.errors().empty());

    // The control was driven as the program drives it.
    ASSERT_EQ(controls.recorder()->callsOf(9).size(), 1u);
    EXPECT_EQ(controls.recorder()->callsOf(9)[0].arguments[0], u"PipeKivoro");
    EXPECT_EQ(controls.recorder()->callsOf(11).size(), 1u);

    // The page goes: its channel is closed, and later sends reach nobody.
    const size_t channelsBefore = getBackEndBridge().getChannelCount();
    EXPECT_EQ(channelsBefore, 1u);
    CKivoroXpcom* bridge = pageServices.bridge;  // the page keeps it until it goes
    page->getAxHost()->destroyControl();
    EXPECT_EQ(getBackEndBridge().getChannelCount(), 0u);
    bridge->sendMessage("add", "{}");
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_EQ(script.replies().size(), 4u);
}

}  // namespace
