// CKivoroXpcom: the tick's event table, peek against pop, one message per
// tick, the bound on unhandled peek events, codes raised outside the lock,
// method-call payloads, and the send functions.
#include <chrono>
#include <future>
#include <thread>

#include "app/bridge/page_messages.h"
#include "app/json/json_string.h"
#include "tests/app/bridge/page_bridge_fixture.h"

namespace kvtest {
namespace {

// One row of the event table: the message and payload the page sends, the codes a single tick must
// raise, and whether the message must stay at the head of the receive queue (peek) or be removed
// (pop).
struct EventCase {
    const char* name;
    const char* message;
    const char* payload;
    std::vector<int> codes;  // raised by one tick
    bool staysAtHead;        // a peek event waits for its handler
    // gtest calls PrintTo for failure output, so a failing row prints only its name and not the
    // whole codes vector.
    friend void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }
};

// Each row runs on a fresh linked fixture, where the "initialize" message has already been popped
// and the records cleared, so the queue holds only the row's own message.
class EventTableTest : public PageBridgeTest, public ::testing::WithParamInterface<EventCase> {};

// One push and one tick. The codes list is compared whole, so an extra or missing code fails the
// row. The lock check requires every code to be raised with the bridge lock released.
TEST_P(EventTableTest, OneTickRaisesTheCodeAndPeeksOrPops) {
    const EventCase& c = GetParam();
    push(c.message, c.payload);
    bridge_.tick();
    EXPECT_EQ(services_.codes(), c.codes);
    // A peek row leaves exactly its own message queued; a pop row leaves the queue empty.
    EXPECT_EQ(bridge_.getReceiveQueueSize(), c.staysAtHead ? 1u : 0u);
    EXPECT_EQ(services_.codesRaisedUnderLock(), 0);

    if (c.staysAtHead) {
        // Raised again on every tick until a handler takes it off.
        bridge_.tick();
        // The record after the second tick is the row's codes twice. For onApply, {262} becomes
        // {262, 262}.
        std::vector<int> twice = c.codes;
        twice.insert(twice.end(), c.codes.begin(), c.codes.end());
        EXPECT_EQ(services_.codes(), twice);
        juce::String message, payload, channel;
        // Popping by hand does what a handler would do. The popped message must be the one pushed,
        // with its payload and the fixture's channel name unchanged.
        ASSERT_TRUE(bridge_.popMessage(message, payload, channel));
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(payload, c.payload);
        EXPECT_EQ(channel, "PipeKivoro");
        // After the pop, a further tick finds the queue empty and raises nothing, so the record
        // stays at the doubled list.
        bridge_.tick();
        EXPECT_EQ(services_.codes(), twice);
    }
}

// The rows cover each peek event, each pop event, the onNavigate and onApplicationLoad payload
// lookups, and messages that raise nothing. Payloads match whether written with double quotes,
// apostrophes or no quotes, but case counts: "cleanup" and 'cleanUp' raise 306 while "CleanUp"
// raises nothing. A known tab name can still map to no code. Row names become test names, so each
// must be unique.
INSTANTIATE_TEST_SUITE_P(
    PageEvents, EventTableTest,
    ::testing::Values(
        EventCase{"onApply", "onApply", "{}", {262}, true},
        EventCase{"onOpenURL", "onOpenURL", "'http://x'", {272}, true},
        EventCase{"onStartClean", "onStartClean", "", {257}, true},
        EventCase{"onStopClean", "onStopClean", "", {258}, true},
        EventCase{"onUndo", "onUndo", "{}", {264}, true},
        EventCase{"onStartAnalyzing", "onStartAnalyzing", "", {353}, true},
        EventCase{"onClear", "onClear", "", {261}, true},
        EventCase{"onDeny", "onDeny", "{}", {263}, true},
        EventCase{"onApplyCoverArt", "onApplyCoverArt", "{}", {401}, true},
        EventCase{"onSetPreferences", "onSetPreferences", "{}", {513}, true},
        EventCase{"onMinimize", "onMinimize", "", {336}, false},
        EventCase{"onRestore", "onRestore", "", {338}, false},
        EventCase{"onClose", "onClose", "", {337}, false},
        EventCase{"magicSpell", "magicSpell", "", {613}, false},
        EventCase{"navigate_home", "onNavigate", "\"home\"", {304}, false},
        EventCase{"navigate_analyzer", "onNavigate", "analyzer", {305}, false},
        EventCase{"navigate_cleanUp_in_apostrophes", "onNavigate", "'cleanUp'", {306}, false},
        EventCase{"navigate_cleanup", "onNavigate", "\"cleanup\"", {306}, false},
        EventCase{"navigate_undo", "onNavigate", "\"undo\"", {312}, false},
        EventCase{"navigate_explore", "onNavigate", "\"explore\"", {307}, false},
        EventCase{"navigate_concerts", "onNavigate", "\"concerts\"", {308}, false},
        EventCase{"navigate_coverArt", "onNavigate", "\"coverArt\"", {310}, false},
        EventCase{"navigate_case_counts", "onNavigate", "\"CleanUp\"", {}, false},
        EventCase{"navigate_home_tab_has_no_code", "onNavigate", "\"PipeHomeTab\"", {}, false},
        EventCase{"load_album_art_tab", "onApplicationLoad", "\"PipeAlbumArtTab\"", {400}, false},
        EventCase{"load_cleanup_tab", "onApplicationLoad", "'PipeCleanupTab'", {547}, false},
        EventCase{"load_preferences_tab", "onApplicationLoad", "\"PipePreferencesTab\"", {548},
                  false},
        EventCase{"load_main_page", "onApplicationLoad", "\"PipeKivoro\"", {549}, false},
        EventCase{"load_home_tab", "onApplicationLoad", "\"PipeHomeTab\"", {}, false},
        EventCase{"unknown_event", "onSomethingElse", "", {}, false},
        EventCase{"initialize", "initialize", "{id:PipeKivoro}", {}, false},
        EventCase{"event_names_are_exact", "onapply", "", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Besides its code, onStopClean sends "stopClean" to the page with an empty payload. SetUp cleared
// the page record, so this is the only message there.
TEST_F(PageBridgeTest, OnStopCleanAlsoTellsThePageToStop) {
    push("onStopClean");
    bridge_.tick();
    EXPECT_EQ(page_.messages(), std::vector<std::string>{"stopClean"});
    EXPECT_EQ(page_.received()[0].payload, "");
}

// An onNavigate payload that matches no tab raises nothing. Instead it writes an error line that
// quotes the payload as received, quotes included.
TEST_F(PageBridgeTest, AnUnknownNavigationIsLoggedAsAnError) {
    push("onNavigate", "\"nowhere\"");
    bridge_.tick();
    EXPECT_TRUE(services_.codes().empty());
    EXPECT_TRUE(log_.contains("CKivoroXpcom::timerCallback: invalid onNavigate payload: \"nowhere\""))
        << log_.text();
}

// Each tick takes one message from the head. The unknown message still uses up a tick without a
// code, so codes appear only on ticks 1, 3 and 4. A fifth tick on the empty queue changes nothing.
TEST_F(PageBridgeTest, EachTickHandlesOneMessageInArrivalOrder) {
    push("onMinimize");
    push("unknownThing");
    push("onRestore");
    push("onClose");
    bridge_.tick();
    EXPECT_EQ(services_.codes(), std::vector<int>({336}));
    bridge_.tick();  // the unknown message goes without a code
    EXPECT_EQ(services_.codes(), std::vector<int>({336}));
    bridge_.tick();
    bridge_.tick();
    EXPECT_EQ(services_.codes(), std::vector<int>({336, 338, 337}));
    bridge_.tick();  // nothing left: nothing happens
    EXPECT_EQ(services_.codes().size(), 3u);
    EXPECT_EQ(bridge_.getReceiveQueueSize(), 0u);
}

// Nothing pops onApply here, so it blocks magicSpell behind it. After kMaxPeekTicks ticks it has
// raised 262 that many times. The next tick drops it and logs a line naming 100 ticks, and only
// the tick after that reaches magicSpell and raises 613.
TEST_F(PageBridgeTest, APeekEventThatNoHandlerTakesOffIsDroppedAfterTheBound) {
    push("onApply");
    push("magicSpell");
    for (int i = 0; i < CKivoroXpcom::kMaxPeekTicks; ++i)
        bridge_.tick();
    EXPECT_EQ(services_.codes(), std::vector<int>(CKivoroXpcom::kMaxPeekTicks, 262));
    EXPECT_EQ(bridge_.getReceiveQueueSize(), 2u);  // the spell still waits behind it

    bridge_.tick();  // gives up on "onApply"
    EXPECT_EQ(bridge_.getReceiveQueueSize(), 1u);
    EXPECT_TRUE(log_.contains("no handler took 'onApply' off in 100 ticks")) << log_.text();
    bridge_.tick();
    EXPECT_EQ(services_.codes().back(), 613);
}

// Today nothing takes the clean-up and album-art events off: each must go at
// once instead of holding the method calls behind it for the whole bound.
TEST_F(PageBridgeTest, APeekEventThatNobodyTakesIsDroppedAtOnceAndTheNextGoesThrough) {
    // The takes hook is asked whether a handler will take a peek event. Only 513 is accepted here,
    // and every question is recorded in asked.
    std::vector<int> asked;
    services_.takes = [&](int code) {
        asked.push_back(code);
        return code == 513;
    };
    // Three peek events go in first, then a method call, which can run only once all three are
    // gone.
    for (const char* event : {"onStartClean", "onApplyCoverArt", "onSetPreferences"}) push(event);
    push("methodCall", R"({ "id": "7", "name": "getVersion", "value": {} })");
    // These two ticks drop onStartClean and then onApplyCoverArt without raising their codes,
    // leaving onSetPreferences and the method call.
    bridge_.tick();
    bridge_.tick();
    EXPECT_TRUE(services_.codes().empty());
    EXPECT_EQ(bridge_.getReceiveQueueSize(), 2u);
    EXPECT_TRUE(log_.contains("no handler takes 'onStartClean'; dropped")) << log_.text();
    EXPECT_TRUE(log_.contains("no handler takes 'onApplyCoverArt'; dropped")) << log_.text();
    // A taken event still waits for its handler, asked once only.
    bridge_.tick();
    bridge_.tick();
    // Two ticks give two raises of 513, yet asked holds one entry per event (257, 401, 513) rather
    // than one per tick.
    EXPECT_EQ(services_.codes(), std::vector<int>({513, 513}));
    EXPECT_EQ(asked, std::vector<int>({257, 401, 513}));
    juce::String m, p, c;
    // Popping onSetPreferences, as its handler would, lets the next tick run the method call with
    // id "7".
    ASSERT_TRUE(bridge_.popMessage(m, p, c));
    bridge_.tick();
    ASSERT_EQ(services_.methodCalls().size(), 1u);
    EXPECT_EQ(services_.methodCalls()[0].id, "7");
}

// The handler pops the peeked onStartClean from inside its own notification. The second tick
// therefore sees onClose at the head and raises 337 instead of 257 again.
TEST_F(PageBridgeTest, AHandlerThatTakesThePeekedMessageOffLetsTheNextOneThrough) {
    services_.onNotify = [this](int code) {
        if (code == 257) {
            juce::String message, payload, channel;
            ASSERT_TRUE(bridge_.popMessage(message, payload, channel));
            EXPECT_EQ(message, "onStartClean");
        }
    };
    push("onStartClean");
    push("onClose");
    bridge_.tick();
    bridge_.tick();
    EXPECT_EQ(services_.codes(), std::vector<int>({257, 337}));
}

// A handler may wait for a worker that sends to the page: the tick must not
// hold the bridge lock while the code is raised.
TEST_F(PageBridgeTest, AHandlerCanWaitForAWorkerThatSends) {
    // The status starts as deferred, so if the handler never runs, the final check fails instead
    // of passing by default.
    std::future_status workerFinished = std::future_status::deferred;
    std::thread worker;
    services_.onNotify = [&](int) {
        std::promise<void> sent;
        auto done = sent.get_future();
        // The worker's send has to reach the page. If the tick held the bridge lock while raising
        // the code, the worker would block and wait_for would report a timeout after 10 seconds.
        worker = std::thread([&] {
            bridge_.sendMessage("add", "{ }");
            sent.set_value();
        });
        workerFinished = done.wait_for(std::chrono::seconds(10));
    };
    push("onClose");
    bridge_.tick();
    // The thread object is assigned inside the handler, so it can be joined only after tick
    // returns.
    worker.join();
    EXPECT_EQ(workerFinished, std::future_status::ready);
    EXPECT_EQ(page_.messages(), std::vector<std::string>{"add"});
}

// Cases: a full payload; no id and no value, giving an empty id and "{ }"; a numeric id, which
// arrives as the text "12", with a non-object value replaced by "{ }"; and no name, which still
// makes a call with an empty name. Values come back in the spaced serialised form, so {"a": [1]}
// becomes { "a": [ 1 ] }.
TEST_F(PageBridgeTest, MethodCallsReachTheApplicationWithIdNameAndValue) {
    struct Case {
        const char* payload;
        const char* name;
        const char* id;
        const char* value;
    };
    const Case cases[] = {
        {R"({"id": "7", "name": "storeData", "value": {"name": "n", "value": "v"}})", "storeData",
         "7", R"({ "name": "n", "value": "v" })"},
        {R"({"name": "getVersion"})", "getVersion", "", "{ }"},
        {R"({"id": 12, "name": "getPreferences", "value": "not an object"})", "getPreferences",
         "12", "{ }"},
        {R"({"id": "3", "value": {"a": [1]}})", "", "3", R"({ "a": [ 1 ] })"},
    };
    for (const auto& c : cases) {
        // Records are cleared per case, so the size check counts only this case's call.
        services_.clearRecords();
        push("methodCall", c.payload);
        bridge_.tick();
        const auto calls = services_.methodCalls();
        ASSERT_EQ(calls.size(), 1u) << c.payload;
        EXPECT_EQ(calls[0].name, c.name);
        EXPECT_EQ(calls[0].id, c.id);
        EXPECT_EQ(calls[0].value, c.value);
    }
}

// A truncated object, an array and empty text, one tick each; none of them produces a method call.
TEST_F(PageBridgeTest, AMethodCallThatIsNotAJsonObjectCallsNothing) {
    push("methodCall", "{\"id\": \"1\", \"name\": ");
    push("methodCall", "[\"getVersion\"]");
    push("methodCall", "");
    bridge_.tick();
    bridge_.tick();
    bridge_.tick();
    EXPECT_TRUE(services_.methodCalls().empty());
    // The error line quotes the unparsable payload whole.
    EXPECT_TRUE(log_.contains("CKivoroXpcom::_handleMethodCall: error in methodCall JSON payload: "
                              "{\"id\": \"1\", \"name\": "))
        << log_.text();
    EXPECT_TRUE(log_.contains("error getting JSONParser::RESULT value"));
}

// With no services set, each tick still pops its message and logs what it did not do, so the queue
// drains. The services are put back right after the ticks.
TEST_F(PageBridgeTest, WithoutAnApplicationTheTickStillEmptiesTheQueue) {
    log_.showDebugLines();
    setBridgeServices(nullptr);
    push("onClose");
    push("methodCall", R"({"id": "1", "name": "getVersion"})");
    bridge_.tick();
    bridge_.tick();
    setBridgeServices(&services_);
    EXPECT_EQ(bridge_.getReceiveQueueSize(), 0u);
    EXPECT_TRUE(log_.contains("CKivoroXpcom::timerCallback: no application; code 337 not raised"))
        << log_.text();
    EXPECT_TRUE(log_.contains("CKivoroXpcom::_handleMethodCall: no application; method 'getVersion' "
                              "not run"))
        << log_.text();
}

// Five sends of different kinds reach the page in call order, each with the bridge lock held at
// delivery. The channel is linked, so nothing is left queued. Objects arrive in spaced JSON, a
// JSONString arrives as quoted text, and sendEvent sends an empty payload.
TEST_F(PageBridgeTest, SendFunctionsDeliverTheirPayloadsInOrderUnderTheLock) {
    JSONObject object;
    object.putString("tracks", "x");
    bridge_.sendJSONMessage("add", object);
    bridge_.sendFilesDropped(object);
    bridge_.sendJSONMessage("magicResult", JSONString("done"));
    bridge_.sendEvent("noGracenoteKey");
    bridge_.sendMessage("miniPlayerMode", "true");

    const auto got = page_.received();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].message, "add");
    EXPECT_EQ(got[0].payload, R"({ "tracks": "x" })");
    EXPECT_EQ(got[1].message, "filesDropped");
    EXPECT_EQ(got[1].payload, R"({ "tracks": "x" })");
    EXPECT_EQ(got[2].payload, "\"done\"");
    EXPECT_EQ(got[3].payload, "");
    EXPECT_EQ(got[4].payload, "true");
    for (const auto& m : got)
        EXPECT_TRUE(m.bridgeLockHeld) << m.message;
    EXPECT_EQ(bridge_.getSendQueueSize(), 0u);
}

// The bridge named "Other" has no channel yet. Its sends return true but are neither delivered nor
// queued, leaving only a "Trying to send" log line. Once the page sends initialize with
// {id:Other}, only the later send arrives; the early one is not replayed.
TEST(PageBridgeLifetimeTest, SendsBeforeThePageLinksAreDroppedAndLogged) {
    PageLog log;
    log.showDebugLines();
    FakePageMessenger page;
    BackEndBridge backEnd;
    CKivoroXpcom bridge("Other", CKivoroXpcom::Ticking::byCaller);

    EXPECT_TRUE(bridge.sendMessage("add", "{ \"early\": 1 }"));
    EXPECT_TRUE(bridge.sendEvent("resyncingDatabase"));
    EXPECT_EQ(bridge.getSendQueueSize(), 0u);
    EXPECT_TRUE(log.contains("MozzXpcom::toMozilla: Trying to send to XPCOM: 'add', '{ \"early\": 1 }'"))
        << log.text();

    I_Messenger* channel = backEnd.openChannel(&page);
    channel->sendMessage("initialize", "{id:Other}", nullptr);
    bridge.sendMessage("add", "{ \"late\": 1 }");
    const auto got = page.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, "{ \"late\": 1 }");
}

// The inner scope ends the bridge's life while onApply is still queued. Its destructor must then
// log the quitting line.
TEST(PageBridgeLifetimeTest, DestroyingABridgeWithQueuedMessagesSaysSo) {
    PageLog log;
    {
        CKivoroXpcom bridge("Closing", CKivoroXpcom::Ticking::byCaller);
        bridge.pushReceived(XpcomMessage{"onApply", "", "Closing"});
    }
    EXPECT_TRUE(log.contains("CKivoroXpcom::~CKivoroXpcom: Quitting with msgs in receive queue."))
        << log.text();
}

}  // namespace
}  // namespace kvtest
