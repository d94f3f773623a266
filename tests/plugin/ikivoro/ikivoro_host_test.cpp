// The plug-in library loaded by the player's host stand-in, talking over a
// real socket to the main program's endpoint.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/ikivoro/ikivoro_fixture.h"

namespace {

using kvtest::IKivoroTest;
using kvtest::RecordingHandler;
using kvtest::TaskQueue;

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

TEST_F(IKivoroTest, FollowsThePlayerWindowAtIdleAndReportsItHiddenOnce) {
    const playerwin::WindowId player = host_.createPlayerWindow({100, 50, 30, 20});
    RecordingHandler handler;
    TaskQueue queue;
    CKivoroAppIPC endpoint(handler, queue.poster());
    ASSERT_TRUE(endpoint.createPipe("KivoroApp_IPCPipe"));
    ASSERT_EQ(host_.init(), vpi::kNoErr);
    host_.idle();  // minimised (20 high): not followed; connects and says hello
    host_.idle();  // still minimised: the pipe is dropped (the program sees it end) and
                   // taken again, no second hello
    // Published on the desktop, where the main program looks for it.
    desktop::WindowRect onDesktop;
    ASSERT_TRUE(host_.windows().desktop().getRect(player, &onDesktop));
    EXPECT_EQ(onDesktop, (desktop::WindowRect{100, 50, 30, 20}));
    host_.resizePlayerWindow({100, 50, 800, 600});
    host_.idle();  // hooks and reports the rectangle
    host_.idle();  // unchanged: nothing
    host_.showPlayerWindow(playerwin::ShowState::kHidden);
    host_.idle();
    host_.idle();  // still hidden: nothing
    host_.showPlayerWindow(playerwin::ShowState::kNormal);
    host_.idle();
    host_.sendVisual(vpi::kVisualStopMessage);
    receive(queue, 6, handler);
    EXPECT_EQ(handler.calls,
              (std::vector<std::string>{"hello:iTunes", "lost", "moved:100,50,800,600",
                                        "moved:-32000,-32000,300,500", "moved:100,50,800,600",
                                        "stopped"}));
    EXPECT_EQ(host_.cleanup(), vpi::kNoErr);
}

TEST_F(IKivoroTest, AcceptsTheKnownCommandsAndLogsAnUnknownOne) {
    const std::string logPath = useLog();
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

TEST_F(IKivoroTest, ATrackFieldThatIsNotTextArrivesEmptyWithTheOthersKept) {
    const std::string logPath = useLog();
    RecordingHandler handler;
    TaskQueue queue;
    CKivoroAppIPC endpoint(handler, queue.poster());
    ASSERT_TRUE(endpoint.createPipe("KivoroApp_IPCPipe"));
    ASSERT_EQ(host_.init(), vpi::kNoErr);
    host_.idle();
    // A full-length title whose last unit is a high surrogate: its partner
    // would lie past the player's buffer.
    std::u16string title(254, u'x');
    title.push_back(char16_t(0xD83C));
    host_.play({title, u"/m/a.mp3", std::u16string(1, char16_t(0xDC00)), u"Album",
                std::u16string(u"R\0ck", 4)});
    host_.play({u"Fine", u"/m/b.mp3", u"Artist", u"Album", u"Rock"});
    receive(queue, 3, handler);
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"hello:iTunes", "started:||Album||/m/a.mp3",
                                                       "started:Fine|Artist|Album|Rock|/m/b.mp3"}));
    const std::string log = kvtest::readFile(logPath);
    EXPECT_NE(log.find("dropped the track's name: unit 254 of 255 is not text (U+D83C)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("dropped the track's artist"), std::string::npos) << log;
    EXPECT_NE(log.find("dropped the track's genre"), std::string::npos) << log;
    EXPECT_EQ(host_.cleanup(), vpi::kNoErr);
}

}  // namespace
