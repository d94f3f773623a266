// The player's window as the plug-in follows it: changes arrive through the
// window procedure the plug-in hooks, wait in the rectangle queue and are
// reported by the 75 ms timer, which the host's message loop runs on a manual
// clock here.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/ikivoro/ikivoro_fixture.h"

namespace {

using kvtest::RecordingHandler;
using kvtest::TaskQueue;

class IKivoroWindowTest : public kvtest::IKivoroTest {
protected:
    void SetUp() override {
        IKivoroTest::SetUp();
        logPath_ = useLog();
        host_.windows().useManualClock(true);
        player_ = host_.createPlayerWindow({100, 50, 800, 600});
        ASSERT_TRUE(endpoint_.createPipe("KivoroApp_IPCPipe"));
        ASSERT_EQ(host_.init(), vpi::kNoErr);
        // Hooks the window, connects and says hello.
        host_.idle();
        receive(queue_, 1, handler_);
        ASSERT_EQ(handler_.calls, std::vector<std::string>{"hello:iTunes"});
        handler_.calls.clear();
        // The plug-in hears of its connection on its pipe thread and starts
        // its timer at the loop's next turn.
        for (int i = 0; i < 4000 && host_.windows().timerCount() == 0; ++i) {
            host_.runMessages(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(host_.windows().timerCount(), 1u);
        timerStartMs_ = host_.windows().nowMs();
    }
    void TearDown() override {
        host_.windows().useManualClock(false);
        if (host_.registered()) {
            EXPECT_EQ(host_.cleanup(), vpi::kNoErr);
        }
    }
    // Marks the end of what the test expects: nothing may come before it
    // that the test did not name.
    std::vector<std::string> receiveUpToStop(std::size_t expected) {
        host_.sendVisual(vpi::kVisualStopMessage);
        receive(queue_, expected + 1, handler_);
        EXPECT_EQ(handler_.calls.back(), "stopped");
        std::vector<std::string> calls = handler_.calls;
        calls.pop_back();
        handler_.calls.clear();
        return calls;
    }
    // Runs the loop until `ms` after the timer started.
    void runUntil(std::int64_t ms) {
        host_.runMessages(static_cast<int>(timerStartMs_ + ms - host_.windows().nowMs()));
    }

    RecordingHandler handler_;
    TaskQueue queue_;
    CKivoroAppIPC endpoint_{handler_, queue_.poster()};
    playerwin::WindowId player_ = 0;
    std::int64_t timerStartMs_ = 0;
    std::string logPath_;
};

TEST_F(IKivoroWindowTest, ChangesWithinOneTickAreReportedOnceAsTheNewestAtTheTick) {
    host_.resizePlayerWindow({110, 50, 800, 600});
    runUntil(20);
    host_.resizePlayerWindow({120, 50, 800, 600});
    host_.resizePlayerWindow({130, 60, 820, 610});
    runUntil(74);
    EXPECT_EQ(receiveUpToStop(0), std::vector<std::string>{});
    runUntil(75);
    EXPECT_EQ(receiveUpToStop(1), std::vector<std::string>{"moved:130,60,820,610"});
    // The queue is drained: the next ticks have nothing to say.
    runUntil(400);
    host_.resizePlayerWindow({140, 60, 830, 610});
    // The timer started again at the report (75), so it ticks at 450.
    runUntil(449);
    EXPECT_EQ(receiveUpToStop(0), std::vector<std::string>{});
    runUntil(450);
    EXPECT_EQ(receiveUpToStop(1), std::vector<std::string>{"moved:140,60,830,610"});
    // The player's own window procedure still saw every change.
    EXPECT_EQ(host_.windows().positionsSeen(player_).size(), 4u);
}

TEST_F(IKivoroWindowTest, APureMoveWaitsForTheNextIdlePoll) {
    host_.dragPlayerWindow(300, 200);
    runUntil(300);
    EXPECT_EQ(receiveUpToStop(0), std::vector<std::string>{});
    host_.idle();
    EXPECT_EQ(receiveUpToStop(1), std::vector<std::string>{"moved:300,200,800,600"});
}

TEST_F(IKivoroWindowTest, AMaximisedWindowIsReportedAtOnceAndAgainByTheTimer) {
    host_.showPlayerWindow(playerwin::ShowState::kMaximized, {0, 0, 1280, 1000});
    EXPECT_EQ(receiveUpToStop(1), std::vector<std::string>{"moved:0,0,1280,1000 max"});
    runUntil(75);
    EXPECT_EQ(receiveUpToStop(1), std::vector<std::string>{"moved:0,0,1280,1000"});
    // Back to normal: an ordinary report only.
    host_.showPlayerWindow(playerwin::ShowState::kNormal);
    host_.resizePlayerWindow({100, 50, 800, 600});
    runUntil(150);
    EXPECT_EQ(receiveUpToStop(1), std::vector<std::string>{"moved:100,50,800,600"});
}

TEST_F(IKivoroWindowTest, TheEchoOfTheMainProgramsOwnMoveIsHeldBack) {
    host_.idle();  // the first report after connecting
    EXPECT_EQ(receiveUpToStop(1), std::vector<std::string>{"moved:100,50,800,600"});
    // The main program brings itself to the front and says so; the unknown
    // command behind it shows in the log once both have been handled.
    ASSERT_TRUE(endpoint_.sendMessage("appBroughtToFront"));
    ASSERT_TRUE(endpoint_.sendMessage("flush"));
    std::string log;
    for (int i = 0; i < 4000 && log.find("from app: flush") == std::string::npos; ++i) {
        host_.runMessages(0);
        log = kvtest::readFile(logPath_);
        if (log.find("from app: flush") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(log.find("from app: flush"), std::string::npos);
    // It moves the player's window on the desktop: the echo.
    host_.windows().desktop().setRect(player_, {90, 50, 810, 600});
    runUntil(75);
    // The next change is the user's own.
    host_.resizePlayerWindow({80, 50, 800, 600});
    runUntil(150);
    EXPECT_EQ(receiveUpToStop(1), std::vector<std::string>{"moved:80,50,800,600"});
    const auto seen = host_.windows().positionsSeen(player_);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].cx, 810);
}

TEST_F(IKivoroWindowTest, QuittingSaysGoodbyeThenReportsTheFinalPositionAndLetsGo) {
    host_.resizePlayerWindow({150, 70, 800, 600});
    // The timer has not reported it yet when the player quits.
    EXPECT_EQ(host_.prepareToQuit(), vpi::kNoErr);
    EXPECT_EQ(receiveUpToStop(2),
              (std::vector<std::string>{"goodbye:iTunes", "moved:150,70,800,600"}));
    // Unhooked: later changes reach only the player's own procedure.
    host_.resizePlayerWindow({160, 70, 800, 600});
    runUntil(300);
    EXPECT_EQ(receiveUpToStop(0), std::vector<std::string>{});
    EXPECT_EQ(host_.windows().positionsSeen(player_).size(), 2u);
}

TEST_F(IKivoroWindowTest, TheTimerStopsWhenTheMainProgramGoes) {
    endpoint_.disconnect();
    for (int i = 0; i < 4000 && host_.windows().timerCount() != 0; ++i) {
        host_.runMessages(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(host_.windows().timerCount(), 0u);
}

}  // namespace
