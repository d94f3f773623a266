// The tool against a JUCE application running as a process of its own, as
// tests and the demo use it on the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/desktop_drop/child_process.h"
#include "tests/platform/desktop_drop/fake_xdnd_target.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> readLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(SeparateProgram, TheToolDropsOnAJuceApplicationByProcessAndByClass) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    kvtest::holdXServer();
    const fs::path folder = fs::temp_directory_path() / ("kv-drop-app-" + std::to_string(getpid()));
    fs::create_directories(folder / "Björk – Homogenic");
    const fs::path output = folder / "received.txt";
    const std::string song = (folder / "Björk – Homogenic" / "Jóga #3 (50% mix).flac").string();
    std::ofstream(song) << "x";

    kvtest::BackgroundProgram receiver({KV_DROP_RECEIVER, output.string()});
    ASSERT_GT(receiver.pid(), 0);
    // The tool reports a missing window at once (exit 3); the program's
    // window takes a moment to appear.
    kvtest::ToolRun run;
    const auto end = std::chrono::steady_clock::now() + 20s;
    do {
        run = kvtest::runDropTool({"--pid", std::to_string(receiver.pid()), "--at", "10,20", song},
                                  folder);
        if (run.exitCode == 3) std::this_thread::sleep_for(50ms);
    } while (run.exitCode == 3 && std::chrono::steady_clock::now() < end);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;

    // The application's name is its window's class.
    run = kvtest::runDropTool({"--name", "kv drop receiver", "--pid",
                               std::to_string(receiver.pid()), "Björk – Homogenic/../plain.mp3"},
                              folder);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;

    const std::vector<std::string> expected = {song, "at 10,20", (folder / "plain.mp3").string(),
                                               "at 120,80"};
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (readLines(output).size() < expected.size() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(readLines(output), expected);
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace
