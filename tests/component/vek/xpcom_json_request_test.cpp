// The request object and its message proxy, driven like page script on a
// hand-pumped engine thread, against a recording back end.
#include "component/vek/xpcom_json_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "component/vek/back_end_bridge.h"
#include "component/vek/vek_log.h"
#include "platform/browser/glue/generic_module.h"
#include "platform/browser/glue/strings.h"
#include "tests/component/vek/fake_back_end.h"
#include "tests/component/vek/fake_engine.h"
#include "tests/support/temp_home.h"

namespace {

using kvtest::RecordingCallback;

// Members are built in order sink, engine, bridge, so logging and the runtime are ready before any
// bridge or request exists, and they are destroyed in reverse.
class RequestTest : public testing::Test {
protected:
    void SetUp() override {
        // The sink is set first so that the lines logged during construction are captured.
        vek::setLogSinkForTesting(&sink);
        ASSERT_EQ(vek::BackEndBridgeConstructor(nullptr, NS_GET_IID(IBackEndBridge),
                                                bridge.receiveVoid()),
                  NS_OK);
        bridge->setBackEnd(&backEnd);
    }
    void TearDown() override {
        // Runs the callbacks still queued before the back end is detached, then clears the sink.
        engine.mainThread().pump();
        bridge->setBackEnd(nullptr);
        vek::setLogSinkForTesting(nullptr);
    }

    static xpc::ComPtr<IXpcomJsonRequest> makeRequest() {
        xpc::ComPtr<IXpcomJsonRequest> request;
        EXPECT_EQ(vek::XpcomJsonRequestConstructor(nullptr, NS_GET_IID(IXpcomJsonRequest),
                                                   request.receiveVoid()),
                  NS_OK);
        return request;
    }
    static std::string send(IXpcomJsonRequest* request, const std::string& message,
                            const std::string& payload, IXpcomJsonRequestCallback* callback) {
        // Preset to "stale" so a test can see that Send overwrites result even when there is no
        // immediate answer.
        nsAString result = u"stale";
        EXPECT_EQ(
            request->Send(xpc::utf8ToUtf16(message), callback, xpc::utf8ToUtf16(payload), result),
            NS_OK);
        return xpc::utf16ToUtf8(result);
    }
    static std::string responseMsg(IXpcomJsonRequest* request) {
        nsAString text;
        request->GetResponseMsg(text);
        return xpc::utf16ToUtf8(text);
    }
    int pump() { return engine.mainThread().pump(); }

    kvtest::CapturingSink sink;
    kvtest::FakeEngine engine;
    kvtest::FakeBackEnd backEnd;
    xpc::ComPtr<IBackEndBridge> bridge;
};

TEST_F(RequestTest, SendPassesTheTextsToTheChannelAndReturnsItsImmediateAnswer) {
    auto request = makeRequest();
    EXPECT_EQ(send(request.get(), "getVersion", "", nullptr), "") << "no immediate answer";
    backEnd.setImmediateAnswer("at once \xC3\xA9");
    EXPECT_EQ(send(request.get(), "", "payload", nullptr), "at once \xC3\xA9");

    const auto messages = backEnd.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, "getVersion");
    // Empty texts go to the back end as null, which the recorder shows as "<null>".
    EXPECT_EQ(messages[0].payload, "<null>") << "an empty payload goes as null";
    EXPECT_EQ(messages[0].replyTarget, nullptr) << "no callback, no reply target";
    EXPECT_EQ(messages[1].message, "<null>") << "an empty message goes as null";
}

// The channel takes C strings: a NUL from page script would cut the text
// short, so such a message never reaches the program.
TEST_F(RequestTest, AMessageOrPayloadHoldingANulIsRefusedWhole) {
    auto request = makeRequest();
    backEnd.setImmediateAnswer("answer");
    // An 11-byte string with a NUL after "login".
    const std::string withNul("login\0admin", 11);
    EXPECT_EQ(send(request.get(), withNul, "p", nullptr), "");
    EXPECT_EQ(send(request.get(), "login", withNul, nullptr), "");
    EXPECT_TRUE(backEnd.messages().empty());
    // Both refusals return empty results, reach no back end, and log one refusal line.
    EXPECT_TRUE(sink.contains("-> Send refused: the message or its payload holds a NUL character"));
    EXPECT_EQ(send(request.get(), "login", "p", nullptr), "answer") << "the request still works";
    EXPECT_EQ(backEnd.messages().size(), 1u);
}

TEST_F(RequestTest, WithACallbackTheProxyIsTheReplyTarget) {
    auto request = makeRequest();
    xpc::ComPtr<RecordingCallback> callback(new RecordingCallback(request.get(), true));
    send(request.get(), "initialize", "{id: PipeKivoro}", callback.get());
    ASSERT_EQ(backEnd.opened().size(), 1u);
    // The reply target given to the back end is the proxy that opened the channel.
    EXPECT_EQ(backEnd.messages().at(0).replyTarget, backEnd.opened()[0]);
}

TEST_F(RequestTest, RepliesArriveOnePerReadyForMoreInTheOrderSent) {
    auto request = makeRequest();
    xpc::ComPtr<RecordingCallback> callback(new RecordingCallback(request.get(), false));
    send(request.get(), "initialize", "", callback.get());

    // reply returns true while the back end still holds an open proxy for channel 0.
    ASSERT_TRUE(backEnd.reply(0, "first", "1"));
    ASSERT_TRUE(backEnd.reply(0, "second", "2"));
    EXPECT_TRUE(callback->calls.empty()) << "the callback never runs inside sendMessage";
    pump();
    ASSERT_EQ(callback->calls.size(), 1u);
    EXPECT_EQ(callback->calls[0].message, "first");
    EXPECT_EQ(callback->calls[0].text, "1");
    EXPECT_EQ(callback->calls[0].value, 1);
    // The second reply stays queued until ReadyForMore, so the request still shows the first
    // reply's strings.
    EXPECT_EQ(responseMsg(request.get()), "first") << "the strings wait for ReadyForMore";

    request->ReadyForMore();
    pump();
    ASSERT_EQ(callback->calls.size(), 2u);
    EXPECT_EQ(callback->calls[1].message, "second");

    // With nothing queued, this ReadyForMore only opens the way for the next reply.
    request->ReadyForMore();  // nothing queued: the next reply goes out at once
    pump();
    EXPECT_EQ(callback->calls.size(), 2u);
    // Null reply texts reach page script as empty strings.
    backEnd.reply(0, nullptr, nullptr);
    pump();
    ASSERT_EQ(callback->calls.size(), 3u);
    EXPECT_EQ(callback->calls[2].message, "");
    EXPECT_EQ(callback->calls[2].text, "");
}

TEST_F(RequestTest, AReplyBeforeAnyCallbackWaitsForTheCallback) {
    auto request = makeRequest();
    send(request.get(), "initialize", "", nullptr);
    ASSERT_TRUE(backEnd.reply(0, "early", "e"));
    // With no callback, the reply is held and nothing is queued on the engine thread.
    EXPECT_EQ(engine.mainThread().pending(), 0u) << "nothing to call yet";
    EXPECT_EQ(responseMsg(request.get()), "");

    xpc::ComPtr<RecordingCallback> callback(new RecordingCallback(request.get(), true));
    // Giving a callback on a later Send delivers the held reply.
    send(request.get(), "getVersion", "", callback.get());
    pump();
    ASSERT_EQ(callback->calls.size(), 1u);
    EXPECT_EQ(callback->calls[0].message, "early");
    EXPECT_EQ(callback->calls[0].text, "e");
}

TEST_F(RequestTest, ACallbackThatCannotBeProxiedLeavesRepliesQueued) {
    auto request = makeRequest();
    // With proxies refused, the callback gets no proxy, the reply stays queued, and pump runs
    // nothing.
    engine.failProxies(true);
    xpc::ComPtr<RecordingCallback> lost(new RecordingCallback(request.get(), true));
    send(request.get(), "initialize", "", lost.get());
    backEnd.reply(0, "kept", "k");
    EXPECT_EQ(pump(), 0);

    engine.failProxies(false);
    xpc::ComPtr<RecordingCallback> callback(new RecordingCallback(request.get(), true));
    // A later callback that can be proxied receives the reply that was kept, and the lost callback
    // is never called.
    send(request.get(), "again", "", callback.get());
    pump();
    ASSERT_EQ(callback->calls.size(), 1u);
    EXPECT_EQ(callback->calls[0].message, "kept");
    EXPECT_TRUE(lost->calls.empty());
}

TEST_F(RequestTest, ANewCallbackReplacesTheOldAndNoCallbackKeepsIt) {
    auto request = makeRequest();
    xpc::ComPtr<RecordingCallback> first(new RecordingCallback(request.get(), true));
    xpc::ComPtr<RecordingCallback> second(new RecordingCallback(request.get(), true));
    send(request.get(), "a", "", first.get());
    backEnd.reply(0, "one", "");
    pump();
    send(request.get(), "b", "", second.get());
    // A Send with no callback keeps the second callback, so "two" goes to it and "one" stayed with
    // the first.
    send(request.get(), "c", "", nullptr);
    backEnd.reply(0, "two", "");
    pump();
    ASSERT_EQ(first->calls.size(), 1u);
    ASSERT_EQ(second->calls.size(), 1u);
    EXPECT_EQ(second->calls[0].message, "two");
}

TEST_F(RequestTest, DestroyingTheRequestClosesItsChannel) {
    auto request = makeRequest();
    xpc::ComPtr<RecordingCallback> callback(new RecordingCallback(request.get(), false));
    send(request.get(), "initialize", "", callback.get());
    backEnd.reply(0, "shown", "");
    // At this point a second reply is left queued behind the unanswered first one.
    pump();  // page script has the reply and has not said ReadyForMore
    backEnd.reply(0, "queued", "");
    ASSERT_EQ(callback->calls.size(), 1u);
    ASSERT_EQ(backEnd.opened().size(), 1u);
    I_Messenger* proxy = backEnd.opened()[0];

    // Dropping the last reference closes the channel, and the queued reply is never delivered.
    request.reset();
    EXPECT_EQ(backEnd.closed(), std::vector<I_Messenger*>{proxy});
    EXPECT_FALSE(backEnd.reply(0, "late", "")) << "the program holds the proxy no more";
}

TEST_F(RequestTest, LoggerNamesFollowTheChannelNumberDigitCharacter) {
    std::vector<xpc::ComPtr<IXpcomJsonRequest>> requests;
    int previous = -1;
    // Channel numbers are consecutive. The name appends the character '0' plus the number, so
    // channels 0 to 9 give a digit and channel 10 gives ':'.
    while (vek::XpcomJsonRequest::createdCount() <= 10) {
        requests.push_back(makeRequest());
        auto* request = static_cast<vek::XpcomJsonRequest*>(requests.back().get());
        if (previous >= 0) {
            EXPECT_EQ(request->channelNumber(), previous + 1);
        }
        previous = request->channelNumber();
        EXPECT_EQ(request->name(), std::string("vek") + static_cast<char>('0' + previous));
        if (previous == 9) {
            EXPECT_EQ(request->name(), "vek9");
        }
        if (previous == 10) {
            EXPECT_EQ(request->name(), "vek:");
        }
    }
    // Log lines start with the name and ": ", so channel 10 is written as "vek:: ".
    EXPECT_TRUE(sink.contains("vek:: \tVEK v. 1.11.0.1 Creating the object for channel 10"));
}

TEST_F(RequestTest, PasswordsNeverReachTheLog) {
    auto request = makeRequest();
    xpc::ComPtr<RecordingCallback> callback(new RecordingCallback(request.get(), true));
    // A message, payload or reply holding a password field is logged as "private message" instead
    // of its text.
    send(request.get(), "login", R"({"user": "u", "password": "secret"})", callback.get());
    send(request.get(), R"(x"password":y)", "plain payload", nullptr);
    backEnd.reply(0, R"({"password": "m"})", R"({"password": "secret"})");
    // The callback's ReadyForMore runs during the pump, so this queued reply is delivered in the
    // same pump, giving two calls.
    backEnd.reply(0, R"({"password": "queued"})", "");  // waits: page script is busy
    pump();
    ASSERT_EQ(callback->calls.size(), 2u);

    bool sawPrivate = false;
    for (const std::string& line : sink.lines()) {
        // No logged line may carry the password key or its value.
        EXPECT_EQ(line.find("\"password\":"), std::string::npos) << line;
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        sawPrivate = sawPrivate || line.find("private message") != std::string::npos;
    }
    EXPECT_TRUE(sawPrivate);
    EXPECT_TRUE(sink.contains("-> Message provided: login"));
    EXPECT_TRUE(sink.contains("-> Payload provided: plain payload"));
    EXPECT_TRUE(sink.contains("<- Setting response text: private message"));
    EXPECT_TRUE(sink.contains("<- Setting message(cmd) text: private message"));
}

TEST_F(RequestTest, EachStepLogsItsLineUnderTheRequestsName) {
    auto request = makeRequest();
    const std::string name = static_cast<vek::XpcomJsonRequest*>(request.get())->name();
    I_BackEndBridge* stored = nullptr;
    bridge->getBackEnd(&stored);
    xpc::ComPtr<RecordingCallback> callback(new RecordingCallback(request.get(), false));
    send(request.get(), "hello", "world", callback.get());
    backEnd.reply(0, "first", "1");
    backEnd.reply(0, "second", "2");
    backEnd.reply(0, nullptr, "3");
    pump();
    request->ReadyForMore();
    pump();
    ASSERT_EQ(callback->calls.size(), 2u);

    const std::string channel =
        std::to_string(static_cast<vek::XpcomJsonRequest*>(request.get())->channelNumber());
    // Each piece is matched as a substring anywhere in the log, not as a whole line.
    const std::string expected[] = {
        "\tP: Openned channel " + channel + ": 0x",
        "\tVEK v. 1.11.0.1 Creating the object for channel " + channel,
        "-> Entering XpcomJsonRequest::Send()",
        "-> Message provided: hello",
        "-> Msg ptr: 0x",
        ", strlen:5",
        "-> Payload provided: world",
        "-> Callback provided",
        "<- Setting message(cmd) text: 'first'",
        "<- Setting response text: '1'",
        "\tAdding to queue: second",
        "\tAdding to queue\n",
        "* Reading responseMsg",
        "* Reading responseText",
        "* ReadyForMore",
        "\tRemoving from queue: second",
        "BEB: Getting Back End Bridge: 0x",
    };
    for (const std::string& piece : expected) EXPECT_TRUE(sink.contains(piece)) << piece;
    for (const std::string& line : sink.lines()) {
        // Bridge lines carry "BEB: "; every other line must start with this request's name.
        if (line.rfind("BEB: ", 0) == 0) continue;
        EXPECT_EQ(line.rfind(name + ": ", 0), 0u) << line;
    }
}

// With no back end stored in the bridge, the request logs that it uses the local back end and
// opens no channel.
TEST(RequestWithoutBackEnd, SaysItUsesALocalBackEnd) {
    kvtest::TempHome home;
    kvtest::CapturingSink sink;
    vek::setLogSinkForTesting(&sink);
    {
        kvtest::FakeEngine engine;
        xpc::ComPtr<IXpcomJsonRequest> request;
        ASSERT_EQ(vek::XpcomJsonRequestConstructor(nullptr, NS_GET_IID(IXpcomJsonRequest),
                                                   request.receiveVoid()),
                  NS_OK);
        const int number = static_cast<vek::XpcomJsonRequest*>(request.get())->channelNumber();
        EXPECT_TRUE(sink.contains("\tP: No BackEndBridge (using local back end), channel " +
                                  std::to_string(number) + "\n"));
        EXPECT_FALSE(sink.contains("Openned channel"));
    }
    vek::setLogSinkForTesting(nullptr);
}

TEST_F(RequestTest, EverySecurityQuestionIsAnsweredAllAccess) {
    auto request = makeRequest();
    xpc::ComPtr<nsISecurityCheckedComponent> checked;
    ASSERT_EQ(xpc::queryInterface(request.get(), checked), NS_OK);
    const nsIID& iid = NS_GET_IID(IXpcomJsonRequest);
    // Each answer is an allocated copy of "allAccess" and is freed with xpc::freeText.
    char* answers[4] = {};
    EXPECT_EQ(checked->CanCreateWrapper(iid, &answers[0]), NS_OK);
    EXPECT_EQ(checked->CanCallMethod(iid, u"Send", &answers[1]), NS_OK);
    EXPECT_EQ(checked->CanGetProperty(iid, u"responseText", &answers[2]), NS_OK);
    EXPECT_EQ(checked->CanSetProperty(iid, u"responseText", &answers[3]), NS_OK);
    for (char* answer : answers) {
        ASSERT_NE(answer, nullptr);
        EXPECT_STREQ(answer, "allAccess");
        xpc::freeText(answer);
    }
    EXPECT_NE(answers[0], answers[1]) << "each answer is a copy of its own";
}

TEST_F(RequestTest, ConstructorsAnswerTheirInterfacesOnly) {
    struct Case {
        NSConstructorProcPtr constructor;
        const nsIID* iid;
        nsresult expected;
    };
    xpc::ComPtr<nsISupports> outer;
    ASSERT_EQ(vek::BackEndBridgeConstructor(nullptr, NS_GET_IID(nsISupports), outer.receiveVoid()),
              NS_OK);
    const Case cases[] = {
        {vek::XpcomJsonRequestConstructor, &NS_GET_IID(IXpcomJsonRequest), NS_OK},
        {vek::XpcomJsonRequestConstructor, &NS_GET_IID(nsISecurityCheckedComponent), NS_OK},
        {vek::XpcomJsonRequestConstructor, &NS_GET_IID(nsISupports), NS_OK},
        {vek::XpcomJsonRequestConstructor, &NS_GET_IID(IBackEndBridge), NS_ERROR_NO_INTERFACE},
        {vek::BackEndBridgeConstructor, &NS_GET_IID(IBackEndBridge), NS_OK},
        {vek::BackEndBridgeConstructor, &NS_GET_IID(nsISupports), NS_OK},
        {vek::BackEndBridgeConstructor, &NS_GET_IID(IXpcomJsonRequest), NS_ERROR_NO_INTERFACE},
    };
    for (const Case& c : cases) {
        // The pointer is set to a non-null value, its own address, so the test can see a failing
        // constructor clear it.
        void* result = &result;
        const nsresult rv = c.constructor(nullptr, *c.iid, &result);
        EXPECT_EQ(rv, c.expected);
        if (NS_SUCCEEDED(rv)) {
            static_cast<nsISupports*>(result)->Release();
        } else {
            EXPECT_EQ(result, nullptr);
        }

        result = &result;
        // Any non-null outer object is refused with NS_ERROR_NO_AGGREGATION and a null result,
        // whatever the iid.
        EXPECT_EQ(c.constructor(outer.get(), *c.iid, &result), NS_ERROR_NO_AGGREGATION);
        EXPECT_EQ(result, nullptr);
    }
}

// The back end set in SetUp is seen through a second, separately built bridge.
TEST_F(RequestTest, TheBridgeStoresOneBackEndForEveryLaterRequest) {
    I_BackEndBridge* stored = nullptr;
    EXPECT_EQ(bridge->getBackEnd(&stored), NS_OK);
    EXPECT_EQ(stored, &backEnd);
    xpc::ComPtr<IBackEndBridge> other;
    ASSERT_EQ(
        vek::BackEndBridgeConstructor(nullptr, NS_GET_IID(IBackEndBridge), other.receiveVoid()),
        NS_OK);
    other->getBackEnd(&stored);
    EXPECT_EQ(stored, &backEnd) << "process-wide, not per object";
    EXPECT_TRUE(sink.contains("BEB: Setting Back End Bridge: 0x"));
}

// Four workers send 250 replies each while the test thread pumps. Each callback call sets the next
// reply loose, so all 1000 must arrive exactly once, each worker's in sending order.
TEST_F(RequestTest, FourThreadsReplyingWhilePageScriptReadsLoseAndRepeatNothing) {
    auto request = makeRequest();
    xpc::ComPtr<RecordingCallback> callback(new RecordingCallback(request.get(), true));
    send(request.get(), "initialize", "", callback.get());

    constexpr int kThreads = 4;
    constexpr int kReplies = 250;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([this, t] {
            for (int i = 0; i < kReplies; ++i)
                backEnd.reply(0, ("w" + std::to_string(t)).c_str(), std::to_string(i).c_str());
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (callback->calls.size() < kThreads * kReplies &&
           std::chrono::steady_clock::now() < deadline)
        if (pump() == 0) std::this_thread::yield();
    for (std::thread& worker : workers) worker.join();
    // A last pump delivers whatever the workers queued after the loop ended.
    pump();

    ASSERT_EQ(callback->calls.size(), static_cast<size_t>(kThreads * kReplies));
    std::vector<int> next(kThreads, 0);
    for (const auto& call : callback->calls) {
        // Messages are "w0" to "w3", so the character at index 1 names the worker.
        const int worker = call.message[1] - '0';
        EXPECT_EQ(std::stoi(call.text), next[worker]++) << "worker " << worker;
    }
}

TEST(LocalBackEndRequest, WithoutABackEndTheLocalOneAnswersForTheRequestsLife) {
    kvtest::TempHome home;
    kvtest::FakeEngine engine;
    kvtest::FakeBackEnd backEnd;
    // The request is made before any back end is set, so it starts its own local back end.
    auto request = [] {
        xpc::ComPtr<IXpcomJsonRequest> made;
        EXPECT_EQ(vek::XpcomJsonRequestConstructor(nullptr, NS_GET_IID(IXpcomJsonRequest),
                                                   made.receiveVoid()),
                  NS_OK);
        return made;
    }();
    xpc::ComPtr<IBackEndBridge> bridge;
    ASSERT_EQ(
        vek::BackEndBridgeConstructor(nullptr, NS_GET_IID(IBackEndBridge), bridge.receiveVoid()),
        NS_OK);
    bridge->setBackEnd(&backEnd);  // too late for this request

    xpc::ComPtr<RecordingCallback> callback(new RecordingCallback(request.get(), true));
    nsAString result;
    request->Send(u"hello", callback.get(), u"", result);
    // The first Send is answered at once with "OutStr". The second finds that message still
    // pending and gets "Busy".
    EXPECT_EQ(result, u"OutStr");
    request->Send(u"again", callback.get(), u"", result);
    EXPECT_EQ(result, u"Busy");
    EXPECT_TRUE(backEnd.messages().empty());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The local back end replies from its own thread through the proxy, so the loop pumps every 20
    // milliseconds for up to 10 seconds.
    while (callback->calls.empty() && std::chrono::steady_clock::now() < deadline) {
        engine.mainThread().pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(callback->calls.size(), 1u);
    // The local back end's null message arrives as an empty string.
    EXPECT_EQ(callback->calls[0].message, "");
    EXPECT_EQ(callback->calls[0].text, "Just some text");
    // Resetting the request stops the local back end's thread, and the back end is then detached
    // from the bridge.
    request.reset();  // stops the local back end's thread
    bridge->setBackEnd(nullptr);
}

}  // namespace
