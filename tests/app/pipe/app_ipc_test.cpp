/*
 * Tests CKivoroAppIPC, which receives the plug-in's messages as UTF-16LE bytes holding an XML
 * document with a KivoroIPC root; its event attribute picks the PipeEventHandler call. Decoding
 * cases call messageReceived directly, with RecordingHandler turning each call into a string. The
 * pipe tests create a named pipe and connect a kvipc::PipeChannel as the plug-in. Frames and
 * connection loss are then posted to a TaskQueue, and reach the handler only when the test runs
 * them, as the main thread would. A task that outlives its endpoint does nothing.
 */
#include "app/pipe/app_ipc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/app/pipe/task_queue.h"
#include "tests/support/temp_home.h"

namespace {

// Each input byte is followed by a zero byte, so "A" becomes "A\0" plus the two-byte terminator.
// This is correct only for ASCII input.
std::string utf16le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    out.append(2, '\0');  // the zero code unit the plug-in sends
    return out;
}

const std::string kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";

// Each handler call becomes one string. The started record lists keys in the order the record
// iterates them, which the expected strings give alphabetically.
class RecordingHandler : public kvapp::PipeEventHandler {
public:
    void handlePlayerHello(const std::string& p) override { calls.push_back("hello:" + p); }
    void handlePlayerGoodbye(const std::string& p) override { calls.push_back("goodbye:" + p); }
    void handlePlayerMoved(int x, int y, int w, int h, bool max) override {
        calls.push_back("moved:" + std::to_string(x) + "," + std::to_string(y) + "," +
                        std::to_string(w) + "," + std::to_string(h) + (max ? ",max" : ""));
    }
    void handlePlayStarted(const kvapp::TrackRecord& t) override {
        std::string s = "started";
        for (const auto& kv : t) s += "|" + kv.first + "=" + kv.second;
        calls.push_back(s);
    }
    void handlePlayStopped() override { calls.push_back("stopped"); }
    void handleConnectionLost() override { calls.push_back("lost"); }
    std::vector<std::string> calls;
};

using kvtest::TaskQueue;

struct MessageCase {
    const char* name;
    std::string xml;       // after the header
    std::string expected;  // the handler call, empty when none
};

class AppIpcMessages : public ::testing::TestWithParam<MessageCase> {};

// Each case is one message. An empty expectation means no handler call at all.
TEST_P(AppIpcMessages, ReachTheHandlerAsDecoded) {
    RecordingHandler handler;
    TaskQueue queue;
    CKivoroAppIPC endpoint(handler, queue.poster());
    endpoint.messageReceived(utf16le(kHeader + GetParam().xml));
    if (GetParam().expected.empty())
        EXPECT_TRUE(handler.calls.empty());
    else
        EXPECT_EQ(handler.calls, std::vector<std::string>{GetParam().expected});
}

// The rectangle accepts commas and spaces as separators. maximized accepts "yes" or "1", and a
// move without a rectangle calls nothing. A started record always holds all seven keys, with empty
// values where absent, and entities are decoded. Event names are case-sensitive, and a missing
// event, a foreign root or non-XML calls nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppIpcMessages,
    ::testing::Values(
        MessageCase{"Hello",
                    "<KivoroIPC event=\"PlayerHello\">\n  <Player>iTunes</Player>\n</KivoroIPC>\n",
                    "hello:iTunes"},
        MessageCase{"Goodbye",
                    "<KivoroIPC event=\"PlayerGoodbye\"><Player>iTunes</Player></KivoroIPC>",
                    "goodbye:iTunes"},
        MessageCase{"HelloWithoutPlayer", "<KivoroIPC event=\"PlayerHello\"/>", "hello:"},
        MessageCase{"MovedMaximizedMixedSeparators",
                    "<KivoroIPC event=\"PlayerMoved\" maximized=\"yes\"><PlayerRect>10, 20,300 "
                    "400</PlayerRect></KivoroIPC>",
                    "moved:10,20,300,400,max"},
        MessageCase{
            "MovedHidden",
            "<KivoroIPC "
            "event=\"PlayerMoved\"><PlayerRect>-32000,-32000,300,500</PlayerRect></KivoroIPC>",
            "moved:-32000,-32000,300,500"},
        MessageCase{"MovedWithoutRectMovesNothing",
                    "<KivoroIPC event=\"PlayerMoved\" maximized=\"1\"/>", ""},
        MessageCase{"StartedWithOnlyFilename",
                    "<KivoroIPC event=\"PlayStarted\"><Filename>/m/a.mp3</Filename></KivoroIPC>",
                    "started|AlbumTitle=|Filename=/m/"
                    "a.mp3|Genre_2=|TrackArtist=|TrackNumber=|TrackTitle=|Year="},
        MessageCase{
            "StartedFull",
            "<KivoroIPC event=\"PlayStarted\"><TrackTitle>T &amp; U</TrackTitle><TrackArtist/>"
            "<AlbumTitle>Al</AlbumTitle><Genre_2>Rock</Genre_2><Filename>f</Filename></KivoroIPC>",
            "started|AlbumTitle=Al|Filename=f|Genre_2=Rock|TrackArtist=|TrackNumber=|TrackTitle=T "
            "& U|Year="},
        MessageCase{"Stopped", "<KivoroIPC event=\"PlayStopped\"/>", "stopped"},
        MessageCase{"EventNameInOtherCaseIsIgnored",
                    "<KivoroIPC event=\"playerhello\"><Player>iTunes</Player></KivoroIPC>", ""},
        MessageCase{"UnknownEventIsIgnored", "<KivoroIPC event=\"PlayerExploded\"/>", ""},
        MessageCase{"MissingEventIsInvalid", "<KivoroIPC><Player>iTunes</Player></KivoroIPC>", ""},
        MessageCase{"ForeignRootIsIgnored",
                    "<Other event=\"PlayerHello\"><Player>iTunes</Player></Other>", ""},
        MessageCase{"NotXml", "this is not <xml", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes after the zero code unit are ignored. An empty body and a single byte, which is less than
// one code unit, make no call and do not break the next message.
TEST(AppIpcBytes, TextEndsAtTheZeroUnitAndAnOddOrEmptyBodyIsHarmless) {
    RecordingHandler handler;
    TaskQueue queue;
    CKivoroAppIPC endpoint(handler, queue.poster());
    std::string body = utf16le("<KivoroIPC event=\"PlayStopped\"/>") + "garbage after the zero";
    endpoint.messageReceived(body);
    endpoint.messageReceived("");
    endpoint.messageReceived("<");  // one byte: no code unit at all
    EXPECT_EQ(handler.calls, std::vector<std::string>{"stopped"});
}

// Messages that froze the main thread in JUCE's reader, or that would blow
// up an entity or the stack, are dropped with a log line; the endpoint goes
// on with the next message.
TEST(AppIpcBytes, HostileMessagesAreDroppedAndTheNextOneArrives) {
    // Each corpus file gets a fresh endpoint. After the hostile body, a valid message must still
    // produce exactly one call.
    const std::string corpus = KV_SOURCE_DIR "/tests/app/pipe/corpus/app_pipe_message/";
    for (const char* name : {"instruction_then_text.bin", "truncated_character_reference.bin",
                             "doctype_entities.bin", "deep_nesting.bin"}) {
        const std::string body = kvtest::readFile(corpus + name);
        ASSERT_FALSE(body.empty()) << name;
        RecordingHandler handler;
        TaskQueue queue;
        CKivoroAppIPC endpoint(handler, queue.poster());
        endpoint.messageReceived(body);
        endpoint.messageReceived(utf16le("<KivoroIPC event=\"PlayStopped\"/>"));
        EXPECT_EQ(handler.calls, std::vector<std::string>{"stopped"}) << name;
    }
}

// The message is kept, with the unpaired surrogate in the player name replaced by the replacement
// character in UTF-8.
TEST(AppIpcBytes, AnUnpairedSurrogateBecomesAReplacementCharacter) {
    RecordingHandler handler;
    TaskQueue queue;
    CKivoroAppIPC endpoint(handler, queue.poster());
    endpoint.messageReceived(kvtest::readFile(
        KV_SOURCE_DIR "/tests/app/pipe/corpus/app_pipe_message/unpaired_surrogate.bin"));
    EXPECT_EQ(handler.calls, std::vector<std::string>{"hello:\xEF\xBF\xBD"});
}

class AppIpcPipe : public ::testing::Test {
protected:
    // Creates the run folder in the temporary home with owner-only permissions before any pipe is
    // created.
    void SetUp() override { ::mkdir(home_.file("run").c_str(), 0700); }
    kvtest::TempHome home_;
};

// Stands in for the plug-in's end. Messages may arrive on another thread, so the mutex and
// condition variable let the test wait for them.
class ClientEvents : public kvipc::PipeEvents {
public:
    void connectionMade() override {}
    void connectionLost() override {}
    void messageReceived(const std::string& body) override {
        std::lock_guard<std::mutex> lock(mutex);
        bodies.push_back(body);
        cv.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> bodies;
};

// Two frames become two queued tasks, and running them in turn delivers them in the order sent.
// The reply to the client is awaited for up to 20 seconds.
TEST_F(AppIpcPipe, DeliversFramesOnTheMainThreadInOrderAndSendsCommands) {
    RecordingHandler handler;
    TaskQueue queue;
    CKivoroAppIPC endpoint(handler, queue.poster());
    ASSERT_TRUE(endpoint.createPipe("KivoroApp_IPCPipe"));
    ClientEvents clientEvents;
    kvipc::PipeChannel client(clientEvents);
    ASSERT_TRUE(client.connectToPipe("KivoroApp_IPCPipe"));
    ASSERT_TRUE(client.sendMessage(
        utf16le(kHeader + "<KivoroIPC event=\"PlayerHello\"><Player>iTunes</Player></KivoroIPC>")));
    ASSERT_TRUE(client.sendMessage(utf16le(kHeader + "<KivoroIPC event=\"PlayStopped\"/>")));
    ASSERT_TRUE(queue.runOne());
    ASSERT_TRUE(queue.runOne());
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"hello:iTunes", "stopped"}));

    EXPECT_TRUE(endpoint.isConnected());
    ASSERT_TRUE(endpoint.sendMessage("appBroughtToFront"));
    std::unique_lock<std::mutex> lock(clientEvents.mutex);
    clientEvents.cv.wait_for(lock, std::chrono::seconds(20),
                             [&] { return !clientEvents.bodies.empty(); });
    EXPECT_EQ(clientEvents.bodies, std::vector<std::string>{"appBroughtToFront"});
}

// The plug-in's end going (a player that crashed) reaches the application
// after the messages sent before it.
TEST_F(AppIpcPipe, ALostConnectionIsHandedOnAfterTheMessagesBeforeIt) {
    RecordingHandler handler;
    TaskQueue queue;
    CKivoroAppIPC endpoint(handler, queue.poster());
    ASSERT_TRUE(endpoint.createPipe("KivoroApp_IPCPipe"));
    {
        ClientEvents clientEvents;
        kvipc::PipeChannel client(clientEvents);
        ASSERT_TRUE(client.connectToPipe("KivoroApp_IPCPipe"));
        ASSERT_TRUE(client.sendMessage(utf16le(
            kHeader + "<KivoroIPC event=\"PlayerHello\"><Player>iTunes</Player></KivoroIPC>")));
    }
    ASSERT_TRUE(queue.runOne());
    ASSERT_TRUE(queue.runOne());
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"hello:iTunes", "lost"}));
}

// waitForTask makes sure the frame's task is queued before the endpoint is destroyed. Running it
// afterwards must make no call.
TEST_F(AppIpcPipe, TaskPostedBeforeTheEndpointWentDoesNothing) {
    RecordingHandler handler;
    TaskQueue queue;
    {
        CKivoroAppIPC endpoint(handler, queue.poster());
        ASSERT_TRUE(endpoint.createPipe("KivoroApp_IPCPipe"));
        ClientEvents clientEvents;
        kvipc::PipeChannel client(clientEvents);
        ASSERT_TRUE(client.connectToPipe("KivoroApp_IPCPipe"));
        ASSERT_TRUE(client.sendMessage(utf16le(kHeader + "<KivoroIPC event=\"PlayStopped\"/>")));
        ASSERT_TRUE(queue.waitForTask());
    }
    ASSERT_TRUE(queue.runOne());
    EXPECT_TRUE(handler.calls.empty());
}

// No plug-in has connected, so the endpoint reports no peer and refuses to send.
TEST_F(AppIpcPipe, NothingIsSentWithoutAPeer) {
    RecordingHandler handler;
    TaskQueue queue;
    CKivoroAppIPC endpoint(handler, queue.poster());
    ASSERT_TRUE(endpoint.createPipe("KivoroApp_IPCPipe"));
    EXPECT_FALSE(endpoint.isConnected());
    EXPECT_FALSE(endpoint.sendMessage("appBroughtToFront"));
}

}  // namespace
