// KivoroApp with KV_PAGE_CONSOLE set: the running program exposes its page
// console, which shows the load of its first page with the page's
// "initialize" already sent, plays a message of the page and carries the
// program's reply; the socket goes with the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/browser/console/console_client.h"
#include "tests/app/e2e/fresh_system.h"
#include "tests/app/e2e/program_process.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using xre::console::ConsoleLine;
namespace kind = xre::console::kind;

// What a shell command prints on its standard output.
std::string runTool(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

TEST(PageConsoleProgram, TheRunningProgramShowsItsFirstPageAndAnswers) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display (CI runs under xvfb)";
    kvtest::TempHome temp;
    const std::string home = temp.file("home");
    ASSERT_EQ(kvtest::prepareFreshSystem(temp), "");
    setenv("KV_MESSAGE_BOX_FILE", temp.file("boxes.txt").c_str(), 1);
    const std::string socket = temp.file("console.sock");
    setenv("KV_PAGE_CONSOLE", socket.c_str(), 1);

    const std::string log = home + "/.local/state/common-appdata/KivoroWorks/Kivoro.log";
    kvtest::ProgramProcess program(KV_KIVOROAPP, log);
    ASSERT_TRUE(program.start({"-d", "--no-update", "--no-itunes"}, temp.file("stdout.txt")));
    unsetenv("KV_PAGE_CONSOLE");
    unsetenv("KV_MESSAGE_BOX_FILE");

    xre::console::ConsoleClient client;
    ASSERT_NO_THROW(client.connect(socket, 60s)) << kvtest::readFile(temp.file("stdout.txt"));
    struct stat info {};
    ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto load =
        client.waitFor([](const ConsoleLine& line) { return line.kind == kind::kLoad; }, 60s);
    ASSERT_TRUE(load) << program.log();
    EXPECT_EQ(load->seq, 1) << "the first page is the first thing the console tells";
    ASSERT_EQ(load->fields.size(), 1u);
    EXPECT_NE(load->fields[0].find("/html/"), std::string::npos) << load->fields[0];

    // The program moves on to other pages at once (connecting, then no
    // connection without a service): a reply still on its way when its page
    // goes is lost, as in the page itself, so the message is sent again on
    // the page that came next.
    std::optional<ConsoleLine> reply;
    std::int64_t sent = 0;
    for (int attempt = 0; attempt < 5 && !reply; ++attempt) {
        try {
            sent = client.send("getVersion", "", 30s);
        } catch (const xre::console::ConsoleError&) {
            sent = client.lines().back().seq;  // between two pages
        }
        const auto answer = client.waitFor(
            [](const ConsoleLine& line) {
                return line.kind == kind::kReply || line.kind == kind::kUnload ||
                       line.kind == kind::kLoad;
            },
            30s, sent);
        ASSERT_TRUE(answer) << program.log();
        if (answer->kind == kind::kReply)
            reply = answer;
        else
            ASSERT_TRUE(
                client.waitFor([](const ConsoleLine& line) { return line.kind == kind::kLoad; },
                               30s, answer->kind == kind::kLoad ? answer->seq - 1 : answer->seq));
    }
    ASSERT_TRUE(reply) << program.log();
    ASSERT_EQ(reply->fields.size(), 2u);
    EXPECT_EQ(reply->fields[0], "version");
    EXPECT_NE(reply->fields[1].find("fileVersion"), std::string::npos) << reply->fields[1];

    // The hand tool reads the same history and sends through the same page.
    const std::string tool = std::string(KV_PAGE_TOOL) + " --console " + socket;
    const std::string history = runTool(tool + " --timeout 10 history");
    EXPECT_EQ(history.rfind("1\tload\t" + load->fields[0] + "\n", 0), 0u) << history;
    const std::string sentByTool = runTool(tool + " send getVersion ''");
    EXPECT_NE(sentByTool.find("\tsent\t"), std::string::npos) << sentByTool;
    EXPECT_NE(sentByTool.find("\tgetVersion\t"), std::string::npos) << sentByTool;
    EXPECT_NE(runTool(tool + " frobnicate 2>&1; echo status $?").find("status 2"),
              std::string::npos);

    // A client still connected does not hold the program's end.
    ::kill(program.pid(), SIGINT);
    EXPECT_EQ(program.waitForExit(60s), 0) << program.log();
    EXPECT_TRUE(client.waitFor([](const ConsoleLine& line) { return line.kind == kind::kUnload; },
                               10s, sent));
    EXPECT_NE(::lstat(socket.c_str(), &info), 0) << "the socket file is removed";
}

}  // namespace
