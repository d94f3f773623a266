/*
 * Tests Log::Logger against RecordingStream, a sink that records each level and text the logger
 * hands over and counts flushes, then tests the syslog-backed logger from createLogger and the
 * stdout sink. A logger builds a pending line prefixed with its name and ": ". It passes the line
 * to the sink in three cases: when a '\n' char is inserted (the break is dropped), when a C string
 * leaves the line ending in a break (the break is kept), or on emit(). Lines go out at level 7
 * unless a defaultLevel call changes it, and a nextLevel call sets the level of the next line
 * only.
 */
#include "utl/logger/logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/utl/log/log_fixture.h"
#include "utl/log/syslog.h"

namespace {

// Keeps what a logger hands to its sink.
class RecordingStream : public Log::I_LogStream {
public:
    // Copies the text into a std::string so the record holds its own copy after the call returns.
    void write(int level, const char* text) override { lines.emplace_back(level, text); }
    void flush() override { ++flushes; }

    std::vector<std::pair<int, std::string>> lines;
    int flushes = 0;
};

using Line = std::pair<int, std::string>;

// First in the file: it sees the mask as the program's load left it.
TEST(SyslogStream, BuildingOneSetsTheMaskTo63) {
    // The process-wide sink did so while this program was loaded.
    EXPECT_EQ(utl::setlogmask(0), 63);
    // Setting 0xFF first shows that building the stream is what puts 63 back; the mask is left at
    // 0xFF afterwards for the tests that follow.
    utl::setlogmask(0xFF);
    Log::SyslogStream another;
    EXPECT_EQ(utl::setlogmask(0), 63);
    utl::setlogmask(0xFF);
}

class LoggerTest : public ::testing::Test {
protected:
    RecordingStream sink_;
    // Declared after sink_, so the sink exists before the logger is built with it and outlives the
    // logger.
    Log::Logger logger_{"X", sink_};
};

TEST_F(LoggerTest, CharLineBreakEmitsWithoutTheBreakAtTheDefaultLevel) {
    // The char '\n' ends the line and is not part of it.
    logger_ << "a" << 5 << '\n';
    ASSERT_EQ(sink_.lines, (std::vector<Line>{{7, "X: a5"}}));
}

TEST_F(LoggerTest, TextEndingInALineBreakEmitsWithIt) {
    logger_ << "a\n";
    // Only a C string checks the ending: std::string("c\n") leaves the break pending, so 'd' joins
    // the same line and emit() sends "X: bc\nd".
    logger_ << "b" << std::string("c\n") << 'd';
    logger_.emit();
    ASSERT_EQ(sink_.lines, (std::vector<Line>{{7, "X: a\n"}, {7, "X: bc\nd"}}));
    // Any text that leaves the line ending in a break emits it, even an empty one.
    logger_ << std::string("e\n") << "";
    EXPECT_EQ(sink_.lines.back(), Line(7, "X: e\n"));
    EXPECT_EQ(sink_.lines.size(), 3u);
}

TEST_F(LoggerTest, PointerIsZeroPaddedHexAndLeavesNumbersDecimal) {
    const void* pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(0xbeef));
    logger_ << 10 << " " << pointer << " " << 10 << '\n';
    // A pointer fills 2 * sizeof(void*) hex digits, so with 8-byte pointers 0xbeef is preceded by
    // twelve zeros; the 10 after it stays decimal.
    const std::string digits(2 * sizeof(void*) - 4, '0');
    ASSERT_EQ(sink_.lines, (std::vector<Line>{{7, "X: 10 0x" + digits + "beef 10"}}));

    logger_.hex();
    // Even after hex(), the 255 that follows the pointer prints in decimal.
    logger_ << static_cast<const void*>(nullptr) << " " << 255 << '\n';
    EXPECT_EQ(sink_.lines.back().second, "X: 0x" + std::string(2 * sizeof(void*), '0') + " 255");
}

TEST_F(LoggerTest, HexLastsUntilDec) {
    // Log::hex lasts across lines until Log::dec. 16u gives 10, and a short -1 gives four digits,
    // ffff, not the eight of an int.
    logger_ << Log::hex << 255 << " " << 16u << " " << static_cast<short>(-1) << '\n';
    logger_ << 255 << '\n';
    logger_ << Log::dec << 255 << '\n';
    ASSERT_EQ(sink_.lines, (std::vector<Line>{{7, "X: ff 10 ffff"}, {7, "X: ff"}, {7, "X: 255"}}));
}

TEST_F(LoggerTest, ValuesUseTheStandardStreamFormats) {
    // An unsigned char prints as a character and its '\n' does not end the line, true prints 1,
    // and a null C string prints "(null)".
    logger_ << 1.5 << " " << 2.25f << " " << static_cast<unsigned short>(65535) << " "
            << static_cast<unsigned char>('u') << static_cast<unsigned char>('\n') << " " << true
            << " " << static_cast<short>(-3) << " " << static_cast<const char*>(nullptr);
    logger_.emit();
    ASSERT_EQ(sink_.lines.size(), 1u);
    EXPECT_EQ(sink_.lines[0].second, "X: 1.5 2.25 65535 u\n 1 -3 (null)");
}

TEST_F(LoggerTest, NextLevelAppliesToOneLineOnly) {
    logger_.nextLevel3() << "one" << '\n';
    logger_ << "two" << '\n';
    // The new default 5 outlasts the one-line level 1.
    logger_.defaultLevel5().nextLevel1();
    logger_ << "three" << '\n';
    logger_ << "four" << '\n';
    ASSERT_EQ(sink_.lines,
              (std::vector<Line>{{3, "X: one"}, {7, "X: two"}, {1, "X: three"}, {5, "X: four"}}));
}

TEST_F(LoggerTest, EveryLevelOperationSetsItsNumber) {
    using Op = Log::I_Logger& (Log::I_Logger::*)();
    const Op defaults[] = {&Log::I_Logger::defaultLevel0, &Log::I_Logger::defaultLevel1,
                           &Log::I_Logger::defaultLevel2, &Log::I_Logger::defaultLevel3,
                           &Log::I_Logger::defaultLevel4, &Log::I_Logger::defaultLevel5,
                           &Log::I_Logger::defaultLevel6, &Log::I_Logger::defaultLevel7};
    const Op nexts[] = {&Log::I_Logger::nextLevel0, &Log::I_Logger::nextLevel1,
                        &Log::I_Logger::nextLevel2, &Log::I_Logger::nextLevel3,
                        &Log::I_Logger::nextLevel4, &Log::I_Logger::nextLevel5,
                        &Log::I_Logger::nextLevel6, &Log::I_Logger::nextLevel7};
    Log::I_Logger& logger = logger_;
    // Each pass sets one level as the default and the reverse level as the next, and emit() with
    // nothing pending still sends a line; for example, pass 2 gives a line at 2 and then one at 5.
    for (int level = 0; level < 8; ++level) {
        (logger.*defaults[level])().emit();
        (logger.*nexts[7 - level])().emit();
        ASSERT_EQ(sink_.lines[sink_.lines.size() - 2].first, level);
        ASSERT_EQ(sink_.lines.back().first, 7 - level);
    }
}

TEST_F(LoggerTest, SetNameDropsThePendingText) {
    // setName discards "lost"; a null name leaves only ": " as the prefix.
    logger_ << "lost";
    logger_.setName("Y") << "kept" << '\n';
    logger_.setName(nullptr) << "anonymous" << '\n';
    ASSERT_EQ(sink_.lines, (std::vector<Line>{{7, "Y: kept"}, {7, ": anonymous"}}));
}

TEST_F(LoggerTest, FlushManipulatorReachesTheSink) {
    // Both the manipulator and the method reach the sink's flush, and neither emits a line.
    logger_ << Log::flush;
    logger_.flush();
    EXPECT_EQ(sink_.flushes, 2);
    EXPECT_TRUE(sink_.lines.empty());
}

class SyslogLoggerTest : public kvtest::LogWriterTest {};

// The syslog sink passes the text as it stands, so "%" sequences reach the log unexpanded; mask
// 0xFF lets level 7 through, and destroyLogger accepts nullptr.
TEST_F(SyslogLoggerTest, LinesReachTheLogAtTheirLevelWithPercentUnchanged) {
    utl::setlogmask(0xFF);
    utl::openlog("host", 0, 0);
    Log::I_Logger* logger = Log::createLogger("CKivoroXpcom");
    ASSERT_NE(logger, nullptr);
    *logger << "100% sure %s %m" << '\n';
    logger->nextLevel3();
    *logger << "with break\n";
    Log::destroyLogger(logger);
    Log::destroyLogger(nullptr);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 3u) << readLog();
    EXPECT_NE(lines[0].find(" : <7> host : CKivoroXpcom: 100% sure %s %m"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(" : <3> host : CKivoroXpcom: with break"), std::string::npos);
    // The line break the text carried, then the writer's own.
    EXPECT_EQ(lines[2], "");
}

// StdoutStream prints the level, ": ", the text and a break.
TEST(StdoutStream, WritesLevelColonTextAndABreak) {
    kvtest::TempHome home;
    kvtest::StreamCapture out(1, home.file("out"));
    Log::StdoutStream stream;
    Log::Logger logger("S", stream);
    logger.nextLevel4() << "shown" << '\n';
    EXPECT_EQ(out.stop(), "4: S: shown\n");
}

}  // namespace
