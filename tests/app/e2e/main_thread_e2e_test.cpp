// The running program keeps answering its page while it works on a library
// of the size users have: KivoroApp runs as its own process, docked at the
// player, with a 5,000-track library whose tracks all lack cover art; the
// page (through the page console) has the library analysed, drops a folder
// of 2,000 files, identifies them (1,000 are found, in 100 albums) and
// applies the 1,000. Meanwhile a probe calls the page method "getVersion"
// every 50 ms: the longest the main thread leaves it without an answer must
// stay under 2 s, even in the sanitized build. (The goal, 250 ms at 50,000
// tracks, is the main-thread benchmark's.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "tests/app/e2e/program_at_scale.h"

namespace {

using namespace std::chrono_literals;

class MainThreadAtScale : public kvtest::e2e::ProgramAtScale {
protected:
    MainThreadAtScale() : ProgramAtScale({5000, 2000, 1000}) {}
};

TEST_F(MainThreadAtScale, AnswersThePageWhileItAnalysesIdentifiesAndApplies) {
    kvtest::e2e::RoadAtScale road;
    // Work at this scale in the sanitized build takes minutes, not seconds.
    walkTheRoad(road, 2000ms, 600s);
    std::printf(
        "longest silence of the main thread: %lld ms at %s (%d answers); analysis %.1f s, drop "
        "%.1f s, identification %.1f s, apply %.1f s\n",
        static_cast<long long>(road.longestSilence.count()), road.longestSilenceAt.c_str(),
        road.answers, road.analysisSeconds, road.dropSeconds, road.identifySeconds,
        road.applySeconds);
    if (HasFatalFailure()) return;
    EXPECT_EQ(endProgram(), 0) << program_->log();
}

}  // namespace
