#pragma once
// The library analyzer over the stand-in player: a host that records the
// notifications on the main thread, a track index over the library file the
// analyzer reads, and a message loop to pump until the analysis is over.
#include <juce_events/juce_events.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/analyzer/kivoro_analyzer.h"
#include "library/itunes_xml/itunes_tracks.h"
#include "tests/library/player/player_test_support.h"
#include "tests/platform/gnsdk/audio_fixtures.h"

namespace kvtest {

class RecordingAnalyzerHost : public AnalyzerHost {
public:
    explicit RecordingAnalyzerHost(PlayerHome& home) : home_(home) {}

    juce::String findLibraryFile() override { return libraryFile; }
    CKivoroClientPlayer* GetConnectedPlayer() override {
        return playerConnected ? home_.connect().release() : nullptr;
    }
    void notifyApplication(int code) override {
        codes.push_back(code);
        if (onNotify) onNotify(code);
    }
    bool isShuttingDown() override { return shuttingDown; }
    int getTrackOrder(const juce::String& path) override {
        ++trackOrderAsks;
        if (trackOrder) return trackOrder(path);
        if (!index) {
            ItunesTracks::Environment environment;
            const juce::String file = libraryFile;
            environment.findLibraryFile = [file] { return file; };
            environment.connectedPlayer = [this] { return home_.connect().release(); };
            index = std::make_unique<ItunesTracks>(environment);
        }
        return index->getTrackOrder(path);
    }

    juce::String libraryFile;
    std::atomic<bool> playerConnected{true};
    std::atomic<bool> shuttingDown{false};
    std::function<int(const juce::String&)> trackOrder;  // null: the track index
    std::atomic<int> trackOrderAsks{0};
    std::function<void(int)> onNotify;  // main thread
    std::vector<int> codes;             // main thread

private:
    PlayerHome& home_;
    std::unique_ptr<ItunesTracks> index;
};

// Pumps the message loop until `done` or the time-out; false on time-out.
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    const auto deadline =
        juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done()) {
        if (juce::Time::getMillisecondCounter() > deadline) return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

inline bool contains(const std::vector<int>& codes, int code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// A short MP3 at path (the analyzer and the repair look for it, and the
// player writes artwork into it).
inline void touch(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file(gnsdktest::musicFile(7, "mp3", 128, 0, 0, 2.0), path,
                               std::filesystem::copy_options::overwrite_existing);
}

// A copy of the player's library file as it is now: the player writes its
// file later than its tracks change, so the analyzer may read an older one.
inline std::string snapshotLibrary(PlayerHome& home, const std::string& name = "stale.xml") {
    const std::string copy = home.file(name);
    std::filesystem::copy_file(home.player().libraryXmlPath(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    return copy;
}

}  // namespace kvtest
