// The stand-in browser control: created by class ID, it records every call
// and loads the navigated page in the running engine, where a scripted page
// runs on the engine's main thread.
#include <gtest/gtest.h>

#include <thread>

#include "platform/browser/control/browser_control.h"
#include "platform/browser/glue/com_ptr.h"
#include "platform/browser/glue/xpcom_glue.h"
#include "platform/browser/page/scripted_page.h"
#include "platform/browser/xpcom/ns_contracts.h"
#include "tests/platform/browser/embedded_runtime.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;

// Returns an empty pointer when the factory refuses the class ID, and also when the control lacks
// the custom interface: the QueryInterface result is ignored, so custom stays empty and callers
// catch it with ASSERT_TRUE.
xpc::ComPtr<ole::IKivoroBrowserControl> createControl(ole::IControlFactory& factory) {
    xpc::ComPtr<ole::IUnknown> control;
    if (ole::FAILED(factory.CreateControl(ole::kBrowserControlClsid, control.receive()))) return {};
    xpc::ComPtr<ole::IKivoroBrowserControl> custom;
    control->QueryInterface(ole::IKivoroBrowserControl::kIID, custom.receiveVoid());
    return custom;
}

TEST(StandInControl, RecordsEveryCallInOrder) {
    // With all three options false the factory hands out a full control. The next test shows that
    // the first flag makes creation fail and the second drops the custom interface.
    ole::StandInControlFactory factory(ole::StandInControlOptions{false, false, false});
    auto control = createControl(factory);
    ASSERT_TRUE(control);
    control->Init(u"PipeKivoro", u"/dev", u"/dev/logs");
    control->SetRuntimeDirectory(u"/xre");
    control->Navigate(u"http://example.invalid/");
    control->Method17(u"x");
    control->Terminate();

    // The recorder keeps one entry per call, in call order, with the method number and the text
    // arguments, so five calls give five entries with Terminate last.
    const auto calls = factory.recorder()->calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].method, 9);
    EXPECT_EQ(calls[0].arguments,
              (std::vector<std::u16string>{u"PipeKivoro", u"/dev", u"/dev/logs"}));
    EXPECT_EQ(calls[1].method, 10);
    EXPECT_EQ(calls[2].method, 11);
    EXPECT_EQ(calls[2].arguments, std::vector<std::u16string>{u"http://example.invalid/"});
    EXPECT_EQ(calls[3].method, 17);
    EXPECT_EQ(calls[4].method, 12);
}

TEST(StandInControl, CreationFailuresAreReported) {
    ole::StandInControlFactory factory;
    xpc::ComPtr<ole::IUnknown> control;
    // An interface ID passed where a class ID is expected is no registered class, and the out
    // pointer stays empty.
    EXPECT_EQ(factory.CreateControl(ole::IOleObject::kIID, control.receive()),
              ole::REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(control);

    ole::StandInControlFactory failing(ole::StandInControlOptions{true, false, false});
    EXPECT_EQ(failing.CreateControl(ole::kBrowserControlClsid, control.receive()),
              ole::REGDB_E_CLASSNOTREG);

    // This control is created but refuses the custom interface, so createControl would return
    // empty for it.
    ole::StandInControlFactory plain(ole::StandInControlOptions{false, true, false});
    ASSERT_EQ(plain.CreateControl(ole::kBrowserControlClsid, control.receive()), ole::S_OK);
    void* custom = nullptr;
    EXPECT_EQ(control->QueryInterface(ole::IKivoroBrowserControl::kIID, &custom),
              ole::E_NOINTERFACE);
    xpc::ComPtr<ole::IOleObject> object;
    ASSERT_EQ(control->QueryInterface(ole::IOleObject::kIID, object.receiveVoid()), ole::S_OK);
    xpc::ComPtr<ole::IOleClientSite> site;
    ASSERT_EQ(object->GetClientSite(site.receive()), ole::S_OK);
    EXPECT_TRUE(site) << "the control starts with a client site of its own";
}

// A page whose script only notes the thread it ran on.
class ThreadNotingScript : public xre::page::PageScript {
public:
    explicit ThreadNotingScript(std::thread::id* ranOn) : ranOn_(ranOn) {}
    void onLoad(xre::page::PageContext& page) override {
        *ranOn_ = std::this_thread::get_id();
        // The bridge name reaches the page from the first argument of Init in the test below.
        EXPECT_EQ(page.bridgeName(), "PipeKivoro");
    }

private:
    std::thread::id* ranOn_;
};

TEST(StandInControl, NavigationLoadsTheScriptedPageOnTheEngineThread) {
    kvtest::TempHome home;
    kvtest::EmbeddedRuntime runtime;
    ASSERT_EQ(runtime.start(), NS_OK);
    std::thread::id ranOn;
    {
        // The braces end the host, factory, control and loader before runtime.stop(), so none of
        // them outlives the embedding.
        xre::page::PageScriptHost host;
        host.registerScript("kivoro-test://page",
                            [&ranOn] { return std::make_unique<ThreadNotingScript>(&ranOn); });
        ASSERT_TRUE(host.install());

        ole::StandInControlFactory factory;
        auto control = createControl(factory);
        ASSERT_TRUE(control);
        control->Init(u"PipeKivoro", u"", u"");
        // The first address has no registered script, yet loadedPages lists it ahead of the
        // scripted one. Pages are recorded in navigation order whether they are scripted or not,
        // and waitForLoad bounds the wait at five seconds.
        control->Navigate(u"http://elsewhere.invalid/");
        control->Navigate(u"kivoro-test://page");
        ASSERT_TRUE(host.waitForLoad("kivoro-test://page", 5s));
        EXPECT_EQ(host.loadedPages(),
                  (std::vector<std::string>{"http://elsewhere.invalid/", "kivoro-test://page"}));
        // A non-default id proves that the script ran, and an id that differs from this thread's
        // proves that it ran on another thread, the engine's.
        EXPECT_NE(ranOn, std::thread::id());
        EXPECT_NE(ranOn, std::this_thread::get_id());
        control->Terminate();

        xpc::ComPtr<kvIPageLoader> loader;
        ASSERT_EQ(xpc::getService(xre::kPageLoaderContractId, loader), NS_OK);
        std::vector<std::string> history;
        // The loader's history still holds both navigations after Terminate.
        loader->GetHistory(history);
        EXPECT_EQ(history.size(), 2u);
    }
    runtime.stop();
}

}  // namespace
