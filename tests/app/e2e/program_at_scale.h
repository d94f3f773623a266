#pragma once
// The whole program at the size users' libraries have, as a fixture for the
// end-to-end test and the benchmark of the main thread: KivoroApp docked at
// the player, with a large library (large_library.h) whose catalogue the
// web service serves, driven through the page console. The road: the page
// has the library analysed, drops the folder of files, identifies them and
// applies every track found, while a probe measures how long the main
// thread leaves the page without an answer.
#include <chrono>
#include <cstdint>
#include <string>

#include "tests/app/e2e/large_library.h"
#include "tests/app/e2e/program_with_player.h"

namespace kvtest::e2e {

// What a walk of the road measured.
struct RoadAtScale {
    std::chrono::milliseconds longestSilence{0};
    std::string longestSilenceAt;  // local time of the call that waited longest
    int answers = 0;
    // Seconds each step took, from the page's request to the program's end
    // of it (the playlist it fills included).
    double importSeconds = 0, analysisSeconds = 0, dropSeconds = 0, identifySeconds = 0,
           applySeconds = 0;
    std::int64_t libraryFileBytes = 0;
    // The program's peak resident memory (VmHWM) at the end of the road.
    std::int64_t peakMemoryKb = 0;
};

class ProgramAtScale : public ProgramWithPlayer {
protected:
    explicit ProgramAtScale(LargeLibraryShape shape) : shape_(shape) {}

    std::string libraryFolder() const override { return large_.libraryFolder; }
    void makeLibrary() override;
    void startService() override;
    void TearDown() override;

    // Walks the road, failing the test (and stopping) at a step that does
    // not end within the patience, or after which the main thread has left
    // the page without an answer for `silenceBound` or longer.
    void walkTheRoad(RoadAtScale& road, std::chrono::milliseconds silenceBound,
                     std::chrono::milliseconds patience);
    // Ends the program as a keyboard break does; its exit code.
    int endProgram();

    // The items of the playlists in the program's player folder `folder`,
    // as the player last saved its library file (read, never written).
    size_t playlistItems(const std::string& folder) const;
    std::string consolePath() const { return home_.file("run/page-console"); }

    LargeLibraryShape shape_;
    LargeLibrary large_;
};

}  // namespace kvtest::e2e
