#pragma once
// The real iKivoro loaded by the player's host stand-in, and the main
// program's real pipe endpoint recording what arrives, one line per event.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/pipe/app_ipc.h"
#include "platform/player/plugin_host/visual_plugin_host.h"
#include "platform/win/registry.h"
#include "tests/app/pipe/task_queue.h"
#include "tests/support/temp_home.h"

namespace kvtest {

class RecordingHandler : public kvapp::PipeEventHandler {
public:
    void handlePlayerHello(const std::string& p) override { calls.push_back("hello:" + p); }
    void handlePlayerGoodbye(const std::string& p) override { calls.push_back("goodbye:" + p); }
    void handlePlayerMoved(int x, int y, int w, int h, bool maximized) override {
        calls.push_back("moved:" + std::to_string(x) + "," + std::to_string(y) + "," +
                        std::to_string(w) + "," + std::to_string(h) + (maximized ? " max" : ""));
    }
    void handlePlayStarted(const kvapp::TrackRecord& t) override {
        calls.push_back("started:" + t.at("TrackTitle") + "|" + t.at("TrackArtist") + "|" +
                        t.at("AlbumTitle") + "|" + t.at("Genre_2") + "|" + t.at("Filename"));
    }
    void handlePlayStopped() override { calls.push_back("stopped"); }
    void handleConnectionLost() override { calls.push_back("lost"); }
    std::vector<std::string> calls;
};

class IKivoroTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::mkdir(home_.file("run").c_str(), 0700);
        ASSERT_TRUE(host_.load(IKIVORO_PATH)) << host_.error();
    }
    // The shared log goes to the all-users folder that the registry names.
    std::string useLog() {
        EXPECT_TRUE(win::registry_set_string(
            win::HKEY_LOCAL_MACHINE,
            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
            "Common AppData", home_.commonAppData()));
        ::mkdir(home_.commonAppData().c_str(), 0755);
        return home_.commonAppData() + "/KivoroWorks/Kivoro.log";
    }
    // Runs the endpoint's events until `count` have arrived.
    void receive(TaskQueue& queue, std::size_t count, const RecordingHandler& handler) {
        while (handler.calls.size() < count) ASSERT_TRUE(queue.runOne());
    }

    kvtest::TempHome home_;
    player::VisualPluginHost host_;
};

}  // namespace kvtest
