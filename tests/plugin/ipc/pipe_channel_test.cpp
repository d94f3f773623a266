#include "plugin/ipc/pipe_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/ipc/pipe_path.h"
#include "tests/support/temp_home.h"

namespace {

constexpr const char* kPipe = "KivoroApp_IPCPipe";

// Records what a channel reports, and lets a test wait for it.
class Recorder : public kvipc::PipeEvents {
public:
    void connectionMade() override { add("made"); }
    void connectionLost() override { add("lost"); }
    void messageReceived(const std::string& body) override { add("msg:" + body); }

    // Waits until `count` events arrived; generous limit so a slow CI only slows.
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= count; });
        return events_;
    }

private:
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(e));
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

using Events = std::vector<std::string>;

class PipeChannelTest : public ::testing::Test {
protected:
    void SetUp() override { ::mkdir(home_.file("run").c_str(), 0700); }
    kvtest::TempHome home_;
};

TEST_F(PipeChannelTest, CarriesFramesBothWays) {
    Recorder serverEvents, clientEvents;
    kvipc::PipeChannel server(serverEvents), client(clientEvents);
    ASSERT_TRUE(server.createPipe(kPipe));
    EXPECT_EQ(kvipc::pipeSocketPath(kPipe), home_.file("run/") + kPipe);
    ASSERT_TRUE(client.connectToPipe(kPipe));
    serverEvents.waitFor(1);
    ASSERT_TRUE(client.sendMessage("from client"));
    EXPECT_EQ(serverEvents.waitFor(2), (Events{"made", "msg:from client"}));
    ASSERT_TRUE(server.isConnected());
    ASSERT_TRUE(server.sendMessage("appBroughtToFront"));
    EXPECT_EQ(clientEvents.waitFor(2), (Events{"made", "msg:appBroughtToFront"}));
}

TEST_F(PipeChannelTest, ClientThatGoesIsReportedLostAndTheNextOneIsServed) {
    Recorder serverEvents, first, second;
    kvipc::PipeChannel server(serverEvents);
    ASSERT_TRUE(server.createPipe(kPipe));
    {
        kvipc::PipeChannel client(first);
        ASSERT_TRUE(client.connectToPipe(kPipe));
        serverEvents.waitFor(1);
    }
    EXPECT_EQ(serverEvents.waitFor(2), (Events{"made", "lost"}));
    EXPECT_FALSE(server.isConnected());
    EXPECT_FALSE(server.sendMessage("appBroughtToFront"));

    kvipc::PipeChannel again(second);
    ASSERT_TRUE(again.connectToPipe(kPipe));
    ASSERT_TRUE(again.sendMessage("hello again"));
    EXPECT_EQ(serverEvents.waitFor(4), (Events{"made", "lost", "made", "msg:hello again"}));
}

TEST_F(PipeChannelTest, AClientThatSendsLeavesAndComesBackAtOnceIsServedAgain) {
    // The server may see the new client arrive in the same turn as the old
    // one's last message, with the old one's end still unread behind it.
    Recorder serverEvents;
    kvipc::PipeChannel server(serverEvents);
    ASSERT_TRUE(server.createPipe(kPipe));
    constexpr int kRounds = 40;
    Events expected;
    for (int i = 0; i < kRounds; ++i) {
        Recorder clientEvents;
        kvipc::PipeChannel client(clientEvents);
        ASSERT_TRUE(client.connectToPipe(kPipe));
        ASSERT_TRUE(client.sendMessage("round " + std::to_string(i)));
        client.disconnect();
        expected.insert(expected.end(), {"made", "msg:round " + std::to_string(i), "lost"});
    }
    EXPECT_EQ(serverEvents.waitFor(expected.size()), expected);
}

TEST_F(PipeChannelTest, ServerThatGoesIsReportedLostToTheClient) {
    Recorder serverEvents, clientEvents;
    kvipc::PipeChannel client(clientEvents);
    {
        kvipc::PipeChannel server(serverEvents);
        ASSERT_TRUE(server.createPipe(kPipe));
        ASSERT_TRUE(client.connectToPipe(kPipe));
        serverEvents.waitFor(1);
    }
    EXPECT_EQ(clientEvents.waitFor(2), (Events{"made", "lost"}));
    EXPECT_FALSE(client.isConnected());
    EXPECT_FALSE(client.sendMessage("PlayerHello"));
    // The socket file went with its server: nobody serves any more.
    EXPECT_FALSE(client.connectToPipe(kPipe));
}

TEST_F(PipeChannelTest, BrokenFrameEndsTheConnectionAsLost) {
    Recorder serverEvents;
    kvipc::PipeChannel server(serverEvents);
    ASSERT_TRUE(server.createPipe(kPipe));
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = kvipc::pipeSocketPath(kPipe);
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // A good frame, then a header with a length of 0.
    std::string data;
    kvipc::encodeFrame("ok", &data);
    data += std::string("\x2C\x9E\xB4\xF2\x00\x00\x00\x00", 8);
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    EXPECT_EQ(serverEvents.waitFor(3), (Events{"made", "msg:ok", "lost"}));
    char c;
    EXPECT_EQ(::read(fd, &c, 1), 0);  // the server closed its side
    ::close(fd);
}

// The plug-in drops its connection and connects again at once; when the
// server has not read the old connection's last messages yet, those come
// first, then the old connection is lost and the new one served.
TEST_F(PipeChannelTest, AClientThatReconnectsAtOnceIsServedAfterItsLastMessages) {
    struct Blocking : Recorder {
        void messageReceived(const std::string& body) override {
            Recorder::messageReceived(body);
            if (body != "first") return;
            std::unique_lock<std::mutex> lock(gate);
            opened.wait(lock, [&] { return open; });
        }
        std::mutex gate;
        std::condition_variable opened;
        bool open = false;
    } serverEvents;
    Recorder first, second;
    kvipc::PipeChannel server(serverEvents);
    ASSERT_TRUE(server.createPipe(kPipe));
    {
        kvipc::PipeChannel client(first);
        ASSERT_TRUE(client.connectToPipe(kPipe));
        ASSERT_TRUE(client.sendMessage("first"));
        serverEvents.waitFor(2);  // the server's thread now waits in "first"
        ASSERT_TRUE(client.sendMessage("last"));
    }
    kvipc::PipeChannel again(second);
    ASSERT_TRUE(again.connectToPipe(kPipe));
    ASSERT_TRUE(again.sendMessage("hello again"));
    {
        std::lock_guard<std::mutex> lock(serverEvents.gate);
        serverEvents.open = true;
    }
    serverEvents.opened.notify_all();
    EXPECT_EQ(serverEvents.waitFor(6),
              (Events{"made", "msg:first", "msg:last", "lost", "made", "msg:hello again"}));
    EXPECT_TRUE(server.isConnected());
}

TEST_F(PipeChannelTest, SecondClientIsClosedWhileTheFirstIsServed) {
    Recorder serverEvents, first, second;
    kvipc::PipeChannel server(serverEvents), a(first), b(second);
    ASSERT_TRUE(server.createPipe(kPipe));
    ASSERT_TRUE(a.connectToPipe(kPipe));
    serverEvents.waitFor(1);
    ASSERT_TRUE(b.connectToPipe(kPipe));  // the kernel accepts, the server closes it
    EXPECT_EQ(second.waitFor(2), (Events{"made", "lost"}));
    ASSERT_TRUE(a.sendMessage("still here"));
    EXPECT_EQ(serverEvents.waitFor(2), (Events{"made", "msg:still here"}));
}

TEST_F(PipeChannelTest, OnlyOneServerPerPipeButAStaleSocketIsReplaced) {
    Recorder e1, e2, e3;
    {
        kvipc::PipeChannel first(e1), second(e2);
        ASSERT_TRUE(first.createPipe(kPipe));
        EXPECT_FALSE(second.createPipe(kPipe));
    }
    // A socket file left behind by a server that died.
    const std::string path = kvipc::pipeSocketPath(kPipe);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    kvipc::PipeChannel third(e3);
    EXPECT_TRUE(third.createPipe(kPipe));
}

TEST_F(PipeChannelTest, ConnectFailsWhenNobodyServes) {
    Recorder events;
    kvipc::PipeChannel client(events);
    EXPECT_FALSE(client.connectToPipe(kPipe));
    EXPECT_FALSE(client.isConnected());
    EXPECT_FALSE(client.sendMessage("x"));
}

// The plug-in runs in the player's environment and the program in its own:
// the pipe is where both look, whatever their runtime and temporary folders.
TEST(PipePath, ThePipeLivesInTheUsersNamespaceWhateverTheEnvironment) {
    kvtest::TempHome home;
    const std::string expected = home.file("run/") + kPipe;
    EXPECT_EQ(kvipc::pipeSocketPath(kPipe), expected);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(kvipc::pipeSocketPath(kPipe), expected);
    ::setenv("TMPDIR", home.file("home").c_str(), 1);
    EXPECT_EQ(kvipc::pipeSocketPath(kPipe), expected);
    // A folder that others may enter is not used.
    ::chmod(home.file("run").c_str(), 0755);
    EXPECT_EQ(kvipc::pipeSocketPath(kPipe), "");
    ::chmod(home.file("run").c_str(), 0700);
    EXPECT_EQ(kvipc::pipeSocketPath("a/b"), "");
}

}  // namespace
