// Drops on a real JUCE window in this process, through the library on a
// background thread and through the kv_drop_files tool as a child process,
// while the JUCE message loop runs here.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/desktop_drop/desktop_drop.h"
#include "tests/platform/desktop_drop/child_process.h"
#include "tests/platform/desktop_drop/fake_xdnd_target.h"

namespace {

using desktopdrop::DropPoint;
using desktopdrop::DropResult;
using desktopdrop::DropStatus;
using desktopdrop::DropTarget;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Paths = std::vector<std::string>;

Paths toPaths(const juce::StringArray& files) {
    Paths paths;
    for (const auto& f : files) paths.push_back(f.toStdString());
    return paths;
}

// Records what JUCE hands a drop target; `interested` says whether it
// wants files at all.
class DropArea : public juce::Component, public juce::FileDragAndDropTarget {
public:
    explicit DropArea(bool interested) : interested_(interested) {}
    bool isInterestedInFileDrag(const juce::StringArray& files) override {
        asked = toPaths(files);
        return interested_;
    }
    void filesDropped(const juce::StringArray& files, int x, int y) override {
        dropped = toPaths(files);
        at = {x, y};
    }

    Paths asked, dropped;
    juce::Point<int> at{-1, -1};

private:
    bool interested_;
};

// A 300x200 window at (140, 110): files are welcome left of x = 200 and
// refused right of it.
class DropWindow : public juce::Component {
public:
    DropWindow() {
        addAndMakeVisible(taker);
        addAndMakeVisible(refuser);
        setBounds(140, 110, 300, 200);
        taker.setBounds(0, 0, 200, 200);
        refuser.setBounds(200, 0, 100, 200);
        addToDesktop(0);
        setName(name());
        setVisible(true);
    }
    ~DropWindow() override { removeFromDesktop(); }

    // Tests in other processes may show the same window at the same time.
    static std::string name() { return "kv drop test window " + std::to_string(getpid()); }

    DropArea taker{true}, refuser{false};
};

// Keeps the message loop turning until `done` says so or five seconds pass.
void loopUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
}

class JuceDrop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
        kvtest::holdXServer();
        kvtest::tolerateXErrors();
        window = std::make_unique<DropWindow>();
        folder = fs::temp_directory_path() / ("kv-drop-" + std::to_string(getpid()));
        fs::create_directories(folder / "Sigur Rós" / "日本語");
    }
    void TearDown() override {
        window.reset();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // Files as a user's library has them: spaces, '%', '#', '+', ':',
    // non-ASCII letters.
    Paths makeFiles() {
        Paths paths;
        for (const fs::path& p : {folder / "Sigur Rós" / "Hoppípolla #2 (100% live).mp3",
                                  folder / "日本語" / "曲 a+b=c&d;e.m4a",
                                  folder / "notes file:x.flac", folder / "plain.mp3"}) {
            std::ofstream(p) << "x";
            paths.push_back(p.string());
        }
        return paths;
    }

    // Runs the drop on its own thread with the message loop turning here;
    // the window may take a moment to be shown.
    DropResult drop(const DropTarget& target, const Paths& paths) {
        auto done = std::async(std::launch::async, [&] {
            DropResult r;
            const auto end = std::chrono::steady_clock::now() + 5s;
            do {
                r = desktopdrop::dropFiles(target, paths, 10s);
            } while (r.status == DropStatus::WindowNotFound &&
                     std::chrono::steady_clock::now() < end);
            return r;
        });
        loopUntil([&] { return done.wait_for(0s) == std::future_status::ready; });
        return done.get();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<DropWindow> window;
    fs::path folder;
};

TEST_F(JuceDrop, TheExactPathsArriveWhereTheyWereDropped) {
    const Paths files = makeFiles();
    DropTarget byPidAtAPoint;
    byPidAtAPoint.pid = getpid();
    byPidAtAPoint.at = DropPoint{40, 60};
    DropTarget byNameInTheCentre;
    byNameInTheCentre.name = DropWindow::name();
    for (const auto& [target, at] : {std::pair{byPidAtAPoint, juce::Point<int>(40, 60)},
                                     std::pair{byNameInTheCentre, juce::Point<int>(150, 100)}}) {
        SCOPED_TRACE(target.pid ? "by process id" : "by name");
        window->taker.dropped.clear();
        const auto r = drop(target, files);
        ASSERT_EQ(r.status, DropStatus::Accepted) << r.error;
        loopUntil([&] { return !window->taker.dropped.empty(); });
        EXPECT_EQ(window->taker.dropped, files);
        EXPECT_EQ(window->taker.at, at);
    }
    EXPECT_TRUE(window->refuser.asked.empty());
}

TEST_F(JuceDrop, AComponentThatRefusesIsAskedButGetsNothing) {
    const Paths files = makeFiles();
    DropTarget target;
    target.pid = getpid();
    target.at = DropPoint{250, 50};
    const auto r = drop(target, files);
    // JUCE's X11 peer answers every XdndPosition with "accept" before it
    // asks its components, so the refusal cannot reach the source; the
    // exchange still runs to its end.
    EXPECT_TRUE(r.status == DropStatus::Accepted || r.status == DropStatus::Refused) << r.error;
    loopUntil([&] { return !window->refuser.asked.empty(); });
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_EQ(window->refuser.asked, files);
    EXPECT_TRUE(window->refuser.dropped.empty());
    EXPECT_TRUE(window->taker.dropped.empty());
}

// Runs the tool with the message loop turning here.
kvtest::ToolRun runTool(const std::vector<std::string>& args, const fs::path& folder) {
    return kvtest::runDropTool(
        args, folder, [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(10); });
}

TEST_F(JuceDrop, TheToolDropsRelativePathsAsAbsoluteOnes) {
    const Paths files = makeFiles();
    // Let the window be shown before the tool looks for it.
    loopUntil([&] { return window->isShowing() && window->getPeer() != nullptr; });
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    const auto run = runTool({"--pid", std::to_string(getpid()), "--at", "10,10",
                              "Sigur Rós/Hoppípolla #2 (100% live).mp3", files[3]},
                             folder);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_EQ(run.stderrText, "");
    loopUntil([&] { return !window->taker.dropped.empty(); });
    EXPECT_EQ(window->taker.dropped, (Paths{files[0], files[3]}));
}

TEST_F(JuceDrop, TheToolSaysInOneLineWhyItFailed) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string line;
    };
    for (const Case& c :
         {Case{{"--name", "kv no such window", "/a.mp3"},
               3,
               "kv_drop_files: window not found: no viewable window of \"kv no such window\"\n"},
          Case{{"--name", DropWindow::name(), "--at", "300,10", "/a.mp3"},
               7,
               "kv_drop_files: failed: the point 300,10 lies outside the window (300x200)\n"},
          Case{{"--pid", "x", "/a.mp3"}, 2, ""}, Case{{"--name", DropWindow::name()}, 2, ""},
          Case{{"/a.mp3"}, 2, ""}}) {
        const auto run = runTool(c.args, folder);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.stderrText;
        if (!c.line.empty()) {
            EXPECT_EQ(run.stderrText, c.line);
        }
        EXPECT_EQ(std::count(run.stderrText.begin(), run.stderrText.end(), '\n'), 1)
            << run.stderrText;
    }
    EXPECT_TRUE(window->taker.asked.empty());
}

}  // namespace
