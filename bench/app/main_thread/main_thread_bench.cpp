// The running program's main thread at the size users' libraries have:
// KivoroApp with the stand-ins (player and plug-in, desktop, web service,
// identification), a library of --tracks tracks (50,000) that all lack
// cover art, of which --drop files (2,000) are dropped on the clean-up page
// and --found (1,000) are identified and applied. The road is the
// end-to-end test's (tests/app/e2e/program_at_scale.h): analysis, drop,
// identification, apply, each with the playlist the program fills after
// it. Meanwhile a probe calls the page method "getVersion" every 50 ms
// through the page console.
//
// Prints the longest time the main thread left the page without an answer
// beside its goal (250 ms), the time of each step, and the program's peak
// resident memory beside the size of the player's library file.
//
// Needs an X display (the drop is a real one):
//   xvfb-run -a kv_app_main_thread_bench [--tracks=N] [--drop=M] [--found=K]
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/app/e2e/program_at_scale.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kGoal = 250ms;
kvtest::LargeLibraryShape g_shape{50000, 2000, 1000};

class MainThreadBench : public kvtest::e2e::ProgramAtScale {
protected:
    MainThreadBench() : ProgramAtScale(g_shape) {}
};

TEST_F(MainThreadBench, LongestSilenceAndPeakMemory) {
    kvtest::e2e::RoadAtScale road;
    // The road is walked whole: a silence is measured, not refused.
    walkTheRoad(road, 3600s, 1800s);
    const double fileMb = static_cast<double>(road.libraryFileBytes) / (1024.0 * 1024.0);
    const double peakMb = static_cast<double>(road.peakMemoryKb) / 1024.0;
    std::printf("\n%d tracks in the library, %d dropped, %d identified and applied\n",
                shape_.tracks, shape_.droppedFiles, shape_.foundFiles);
    std::printf("%-44s %10s %10s\n", "", "measured", "goal");
    std::printf("%-44s %7lld ms %7lld ms  %s\n", "longest silence of the main thread",
                static_cast<long long>(road.longestSilence.count()),
                static_cast<long long>(kGoal.count()),
                road.longestSilence < kGoal ? "met" : "MISSED");
    std::printf("%-44s %12s\n", "  its call made at", road.longestSilenceAt.c_str());
    std::printf("%-44s %10d\n", "page method calls answered", road.answers);
    std::printf("%-44s %8.1f s\n", "import at the login", road.importSeconds);
    std::printf("%-44s %8.1f s\n", "analysis and its \"Dirty\" playlist", road.analysisSeconds);
    std::printf("%-44s %8.1f s\n", "drop", road.dropSeconds);
    std::printf("%-44s %8.1f s\n", "identification and its \"Not Found\" playlist",
                road.identifySeconds);
    std::printf("%-44s %8.1f s\n", "apply and its \"Cleaned\" playlist", road.applySeconds);
    std::printf("%-44s %7.1f MB\n", "player's library file", fileMb);
    std::printf("%-44s %7.1f MB  (%.1f x the library file)\n", "program's peak memory (VmHWM)",
                peakMb, fileMb > 0 ? peakMb / fileMb : 0.0);
    std::fflush(stdout);
    if (!HasFatalFailure()) endProgram();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        int* target = nullptr;
        const char* value = nullptr;
        for (const auto& [flag, field] :
             {std::pair{"--tracks=", &g_shape.tracks}, std::pair{"--drop=", &g_shape.droppedFiles},
              std::pair{"--found=", &g_shape.foundFiles}})
            if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
                target = field;
                value = argv[i] + std::strlen(flag);
            }
        if (!target || std::atoi(value) <= 0) {
            std::fprintf(stderr,
                         "usage: kv_app_main_thread_bench [--tracks=N] [--drop=M] [--found=K]\n");
            return 2;
        }
        *target = std::atoi(value);
    }
    if (g_shape.droppedFiles > g_shape.tracks || g_shape.foundFiles > g_shape.droppedFiles) {
        std::fprintf(stderr, "kv_app_main_thread_bench: need found <= drop <= tracks\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
