// The plug-in library loaded by the player's host stand-in, talking over a
// real socket to the main program's endpoint.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/pipe/app_ipc.h"
#include "platform/player/plugin_host/visual_plugin_host.h"
#include "platform/win/desktop/desktop_windows.h"
#include "platform/win/registry.h"
#include "tests/app/pipe/task_queue.h"
#include "tests/support/temp_home.h"

namespace {

class RecordingHandler : public kvapp::PipeEventHandler {
public:
    void handlePlayerHello(const std::string& p) override { calls.push_back("hello:" + p); }
    void handlePlayerGoodbye(const std::string& p) override { calls.push_back("goodbye:" + p); }
    void handlePlayerMoved(int x, int y, int w, int h, bool) override {
        calls.push_back("moved:" + std::to_string(x) + "," + std::to_string(y) + "," +
                        std::to_string(w) + "," + std::to_string(h));
    }
    void handlePlayStarted(const kvapp::TrackRecord& t) override {
        calls.push_back("started:" + t.at("TrackTitle") + "|" + t.at("TrackArtist") + "|" +
                        t.at("AlbumTitle") + "|" + t.at("Genre_2") + "|" + t.at("Filename"));
    }
    void handlePlayStopped() override { calls.push_back("stopped"); }
    std::vector<std::string> calls;
};

using kvtest::TaskQueue;

class IKivoroTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::mkdir(home_.file("run").c_str(), 0700);
        ASSERT_TRUE(host_.load(IKIVORO_PATH)) << host_.error();
    }
    kvtest::TempHome home_;
    player::VisualPluginHost host_;
};

TEST_F(IKivoroTest, RegistersTheVisualPluginAtInit) {
    EXPECT_EQ(host_.init(), vpi::kNoErr);
    ASSERT_TRUE(host_.registered());
    const auto& reg = host_.registration();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reg.name + 1), reg.name[0]),
              "Kivoro Helper");
    EXPECT_EQ(reg.options, vpi::kVisualWantsIdleMessages);
    EXPECT_EQ(reg.creator, vpi::fourCc("ORBA"));
    EXPECT_EQ(reg.timeBetweenDataInMS, 1000u);
    EXPECT_EQ(host_.hostCalls(), std::vector<vpi::OSType>{vpi::kRegisterVisualPluginMessage});
    EXPECT_EQ(host_.sendVisual(vpi::fourCc("vevt")), vpi::kUnimpErr);
    EXPECT_EQ(host_.sendVisual(vpi::kVisualPauseMessage), vpi::kNoErr);
    EXPECT_EQ(host_.cleanup(), vpi::kNoErr);
}

TEST_F(IKivoroTest, SendsPlayerEventsToTheEndpointAndHelloAgainAfterALostConnection) {
    RecordingHandler handler;
    TaskQueue queue;
    ASSERT_EQ(host_.init(), vpi::kNoErr);
    // Nobody serves yet: idle messages only retry.
    EXPECT_EQ(host_.idle(), vpi::kNoErr);
    {
        CKivoroAppIPC endpoint(handler, queue.poster());
        ASSERT_TRUE(endpoint.createPipe("KivoroApp_IPCPipe"));
        host_.idle();
        host_.idle();  // connected: no second hello
        host_.play({u"Song \u00e9", u"/m/song.mp3", u"", u"Album", u"Rock"});
        host_.play({u"Next", u"/m/next.mp3", u"Artist", u"", u""}, true);
        host_.sendVisual(vpi::kVisualStopMessage);
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.runOne());
        EXPECT_EQ(handler.calls,
                  (std::vector<std::string>{"hello:iTunes",
                                            "started:Song \xC3\xA9||Album|Rock|/m/song.mp3",
                                            "started:Next|Artist|||/m/next.mp3", "stopped"}));
        EXPECT_TRUE(endpoint.sendMessage("appBroughtToFront"));
    }
    // The main program went away; it comes back.
    handler.calls.clear();
    CKivoroAppIPC endpoint(handler, queue.poster());
    ASSERT_TRUE(endpoint.createPipe("KivoroApp_IPCPipe"));
    // The plug-in learns on its own thread that the old connection is gone;
    // idle messages come until it has connected again.
    for (int i = 0; i < 4000 && !endpoint.isConnected(); ++i) {
        host_.idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    host_.idle();
    EXPECT_EQ(host_.prepareToQuit(), vpi::kNoErr);
    ASSERT_TRUE(queue.runOne());
    ASSERT_TRUE(queue.runOne());
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"hello:iTunes", "goodbye:iTunes"}));
    EXPECT_EQ(host_.cleanup(), vpi::kNoErr);
}

TEST_F(IKivoroTest, FollowsThePlayerWindowOnTheSharedDesktop) {
    ::setenv("KV_DESKTOP_FILE", home_.file("desktop.txt").c_str(), 1);
    desktop::StandInDesktop desktop(home_.file("desktop.txt"));
    const desktop::WindowId player = desktop.addWindow("iTunes", "iTunes", {100, 50, 30, 20});
    RecordingHandler handler;
    TaskQueue queue;
    CKivoroAppIPC endpoint(handler, queue.poster());
    ASSERT_TRUE(endpoint.createPipe("KivoroApp_IPCPipe"));
    ASSERT_EQ(host_.init(), vpi::kNoErr);
    host_.idle();  // minimised (20 high): not followed; connects and says hello
    host_.idle();  // still minimised: the pipe is dropped and taken again, no second hello
    desktop.setRect(player, {100, 50, 800, 600});
    host_.idle();  // reports the rectangle
    host_.idle();  // unchanged: nothing
    desktop.setState(player, desktop::ShowState::kHidden);
    host_.idle();
    host_.sendVisual(vpi::kVisualStopMessage);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.runOne());
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"hello:iTunes", "moved:100,50,800,600",
                                                       "moved:-32000,-32000,300,500", "stopped"}));
    EXPECT_EQ(host_.cleanup(), vpi::kNoErr);
    ::unsetenv("KV_DESKTOP_FILE");
}

TEST_F(IKivoroTest, AcceptsTheKnownCommandsAndLogsAnUnknownOne) {
    // The log goes to the all-users folder that the registry names.
    ASSERT_TRUE(win::registry_set_string(
        win::HKEY_LOCAL_MACHINE,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Common AppData",
        home_.commonAppData()));
    ASSERT_EQ(::mkdir(home_.commonAppData().c_str(), 0755), 0);
    const std::string logPath = home_.commonAppData() + "/KivoroWorks/Kivoro.log";
    RecordingHandler handler;
    TaskQueue queue;
    CKivoroAppIPC endpoint(handler, queue.poster());
    ASSERT_TRUE(endpoint.createPipe("KivoroApp_IPCPipe"));
    ASSERT_EQ(host_.init(), vpi::kNoErr);
    host_.idle();
    ASSERT_TRUE(queue.runOne());  // hello
    for (const char* command : {"disablePlayerMovedEvent", "enablePlayerMovedEvent",
                                "appBroughtToFront", "noSuchCommand"})
        ASSERT_TRUE(endpoint.sendMessage(command));
    // The commands arrive on the plug-in's pipe thread and are handled at
    // idle messages, which come until the last one has been handled.
    std::string log;
    for (int i = 0; i < 4000 && log.find("noSuchCommand") == std::string::npos; ++i) {
        host_.idle();
        log = kvtest::readFile(logPath);
        if (log.find("noSuchCommand") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_NE(log.find("CKivoroMgr::messageReceived: received unknown IPC from app: noSuchCommand"),
              std::string::npos);
    EXPECT_EQ(log.find("unknown IPC from app: disablePlayerMovedEvent"), std::string::npos);
    EXPECT_EQ(log.find("unknown IPC from app: enablePlayerMovedEvent"), std::string::npos);
    EXPECT_EQ(log.find("unknown IPC from app: appBroughtToFront"), std::string::npos);
    EXPECT_EQ(host_.cleanup(), vpi::kNoErr);
}

}  // namespace
