// Several processes and threads writing one log, and a writer that dies
// while it holds the lock.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/win/child_process.h"
#include "tests/utl/log/log_fixture.h"
#include "utl/log/syslog.h"

namespace {

using namespace std::chrono_literals;
using kvtest::LogWriterTest;

// The helper program comes from the build. These tests run it in its "write", "die-holding" and
// "late" modes.
const std::string kHelper = KV_UTL_LOG_HELPER;

// 4 processes × 8 threads × 100 lines gives 3200 logged lines, plus the one written beforehand.
TEST_F(LogWriterTest, EightThreadsInFourProcessesWriteWholeLinesAndLoseNone) {
    constexpr int kProcesses = 4;
    constexpr int kThreads = 8;
    constexpr int kLines = 100;
    // One line already there, without the lock: the writers must append.
    ASSERT_EQ(mkdir(home_.commonAppData().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(logFolder().c_str(), 0755), 0);
    ASSERT_TRUE(kvtest::writeFile(logPath(), "first line\n"));

    std::vector<std::unique_ptr<kvtest::ChildProcess>> writers;
    for (int p = 0; p < kProcesses; ++p) {
        writers.push_back(std::make_unique<kvtest::ChildProcess>(
            std::vector<std::string>{kHelper, "write", "writer" + std::to_string(p),
                                     std::to_string(kThreads), std::to_string(kLines)}));
        ASSERT_TRUE(writers.back()->started());
    }
    for (auto& writer : writers) ASSERT_EQ(writer->wait(), 0);

    // Each line must match whole: priority 5, an identity writer0 to writer3, a pid, a one-digit
    // thread, a line number and 80 x characters. Two writes mixed together on one line would not
    // match.
    const std::regex line_format(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d : <5> (writer\d) : \[(\d+)\] writer: thread (\d) line (\d+) x{80})");
    // The next expected line number for each (process, thread).
    std::map<std::pair<std::string, int>, int> next;
    std::map<std::string, std::string> pid_of_ident;
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u + kProcesses * kThreads * kLines);
    EXPECT_EQ(lines[0], "first line");
    for (size_t i = 1; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, line_format))
            << "line " << i << ": " << lines[i];
        const std::string ident = match[1];
        // The first pid seen for an identity is kept, and every later line with that identity must
        // carry the same pid.
        auto known = pid_of_ident.emplace(ident, match[2]);
        EXPECT_EQ(known.first->second, match[2].str()) << "one identity, one process";
        // Counters start at 0, so each thread's lines must appear as 0, 1, 2 and so on, in order,
        // with none missing.
        int& expected = next[{ident, std::stoi(match[3])}];
        EXPECT_EQ(std::stoi(match[4]), expected) << lines[i];
        expected = std::stoi(match[4]) + 1;
    }
    // 32 (process, thread) pairs must be seen, each ending at 100.
    EXPECT_EQ(next.size(), static_cast<size_t>(kProcesses * kThreads));
    for (const auto& entry : next) EXPECT_EQ(entry.second, kLines);
}

TEST_F(LogWriterTest, WriterKilledHoldingTheLockLeavesAFreshLineForTheNext) {
    const std::string ready = home_.file("ready");
    kvtest::ChildProcess holder({kHelper, "die-holding", ready});
    // The helper creates the ready file once it holds the lock, and is killed only after that.
    ASSERT_TRUE(kvtest::waitForFile(ready, 20s));
    ASSERT_TRUE(holder.killHard());

    // kLogCons also prints the writer's own errors to standard output, which StreamCapture
    // collects.
    utl::openlog("next", utl::kLogCons, 0);
    kvtest::StreamCapture out(1, home_.file("stdout"));
    utl::syslog(utl::kLogErr, "%s: after the crash", "next");
    utl::syslog(utl::kLogErr, "%s: and again", "next");
    EXPECT_NE(out.stop().find("E: vsyslog: failed to obtain mutex with WAIT_ABANDONED\n"),
              std::string::npos);

    // The new message starts on a line of its own instead of joining the dying writer's unfinished
    // text, and it has no bracketed pid.
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 3u) << readLog();
    EXPECT_EQ(lines[0], "partial line from a dying writer");
    EXPECT_TRUE(std::regex_match(
        lines[1],
        std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d : <3> next : next: after the crash)")))
        << lines[1];
    EXPECT_NE(lines[2].find("next: and again"), std::string::npos);
}

TEST_F(LogWriterTest, AfterTearDownEachMessageIsWrittenAndClosesEverything) {
    kvtest::StreamCapture out(1, home_.file("stdout"));
    ASSERT_EQ(kvtest::runChild({kHelper, "late"}), 0);
    // The helper prints a handle count after each late message. Zero both times means each message
    // opened and closed everything it used.
    EXPECT_EQ(out.stop(), "handles after 1: 0\nhandles after 2: 0\n");
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 3u) << readLog();
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(R"( : <3> late : \[\d+\] late: in main$)")))
        << lines[0];
    // After tear-down the identity reads "unknown" and the line has no pid part.
    EXPECT_TRUE(
        std::regex_search(lines[1], std::regex(R"( : <3> unknown : late: after tear-down 1$)")))
        << lines[1];
    EXPECT_TRUE(
        std::regex_search(lines[2], std::regex(R"( : <3> unknown : late: after tear-down 2$)")))
        << lines[2];
}

}  // namespace
