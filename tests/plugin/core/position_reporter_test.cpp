/*
 * Tests PositionReporter, which passes the player window's rectangle to a send callback only when
 * it changes. A hidden window is sent once as the placeholder -32000,-32000,300,500. Each
 * appBroughtToFront command holds back one of the following changes, for up to 2000 ms after the
 * last command, and connected() must be called before anything is sent.
 */
#include "plugin/core/position_reporter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string text(const ikivoro::PlayerRect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height);
}

class PositionReporterTest : public ::testing::Test {
protected:
    // The callback returns false without recording when sends are set to fail, so the reporter
    // sees the rectangle as not sent.
    ikivoro::PositionReporter reporter_{[this](const ikivoro::PlayerRect& r) {
        if (failSends_) return false;
        sent_.push_back(text(r));
        return true;
    }};
    std::vector<std::string> sent_;
    bool failSends_ = false;
};

// The repeat at 100010 is unchanged and not sent. At 100020 the hidden window gives the
// placeholder, and at 100030 it is still hidden, so nothing goes out. The visible rectangle at
// 100040 differs from the placeholder last sent, so it goes out.
TEST_F(PositionReporterTest, SendsChangedRectanglesOnlyAndTheHiddenPlaceholderOnce) {
    reporter_.connected();
    EXPECT_TRUE(reporter_.track({10, 20, 300, 400}, false, 100000));
    EXPECT_TRUE(reporter_.track({10, 20, 300, 400}, false, 100010));
    EXPECT_TRUE(reporter_.track({11, 20, 300, 400}, true, 100020));
    EXPECT_TRUE(reporter_.track({12, 20, 300, 400}, true, 100030));
    EXPECT_TRUE(reporter_.track({11, 20, 300, 400}, false, 100040));
    EXPECT_EQ(sent_, (std::vector<std::string>{"10,20,300,400", "-32000,-32000,300,500",
                                               "11,20,300,400"}));
}

TEST_F(PositionReporterTest, FailedSendIsTriedAgain) {
    reporter_.connected();
    failSends_ = true;
    // A failed send returns false and the rectangle is not taken as sent, so the same rectangle at
    // 5001 is sent.
    EXPECT_FALSE(reporter_.track({1, 2, 300, 400}, false, 5000));
    failSends_ = false;
    EXPECT_TRUE(reporter_.track({1, 2, 300, 400}, false, 5001));
    EXPECT_EQ(sent_, std::vector<std::string>{"1,2,300,400"});
}

TEST_F(PositionReporterTest, ThreeBroughtToFrontCommandsHoldBackThreeEchoes) {
    reporter_.connected();
    reporter_.track({0, 0, 300, 400}, false, 10000);
    // The commands are 500 ms apart, within 2000 ms of each other, so they add up to three.
    for (int i = 0; i < 3; ++i) reporter_.appBroughtToFront(20000 + 500 * i);
    EXPECT_EQ(reporter_.posCount(), 3);
    reporter_.track({1, 0, 300, 400}, false, 21100);
    reporter_.track({2, 0, 300, 400}, false, 21200);
    reporter_.track({3, 0, 300, 400}, false, 21300);
    reporter_.track({3, 0, 300, 400}, false, 21400);  // remembered: unchanged, not sent
    // Moves 1, 2 and 3 each use up one held-back change, and the unchanged repeat uses none, so 4
    // is the first move sent.
    reporter_.track({4, 0, 300, 400}, false, 21500);
    EXPECT_EQ(sent_, (std::vector<std::string>{"0,0,300,400", "4,0,300,400"}));
}

TEST_F(PositionReporterTest, EchoWindowEndsTwoSecondsAfterTheLastCommand) {
    reporter_.connected();
    reporter_.track({0, 0, 300, 400}, false, 10000);
    reporter_.appBroughtToFront(20000);
    // 22001 is 2001 ms after the command, past the window, so the move is sent and the count goes
    // back to 0.
    reporter_.track({1, 0, 300, 400}, false, 22001);
    EXPECT_EQ(reporter_.posCount(), 0);
    EXPECT_EQ(sent_, (std::vector<std::string>{"0,0,300,400", "1,0,300,400"}));
}

TEST_F(PositionReporterTest, AfterReconnectingTheFirstChangeGoesThroughTheZorderCounter) {
    reporter_.connected();
    reporter_.track({0, 0, 300, 400}, false, 10000);
    reporter_.connected();  // lost and connected again
    reporter_.appBroughtToFront(20000);
    // After reconnecting, this first change lowers zorderCount instead of posCount; the next
    // change lowers posCount.
    reporter_.track({5, 5, 300, 400}, false, 20100);
    EXPECT_EQ(reporter_.zorderCount(), 0);
    EXPECT_EQ(reporter_.posCount(), 1);
    reporter_.track({6, 5, 300, 400}, false, 20200);  // now through "pos"
    reporter_.track({7, 5, 300, 400}, false, 20300);
    EXPECT_EQ(sent_, (std::vector<std::string>{"0,0,300,400", "7,5,300,400"}));
}

TEST_F(PositionReporterTest, CommandsMoreThanTwoSecondsApartDoNotAccumulate) {
    reporter_.appBroughtToFront(1000);
    reporter_.appBroughtToFront(2000);
    // 4001 is 2001 ms after the command at 2000, so the counts start again at 1 instead of
    // reaching 3.
    reporter_.appBroughtToFront(4001);
    EXPECT_EQ(reporter_.zorderCount(), 1);
    EXPECT_EQ(reporter_.posCount(), 1);
}

}  // namespace
