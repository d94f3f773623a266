#pragma once
// What every identification test needs: an isolated home, the QuickTime
// readers installed, the SDK stand-in's service pointed at the test library,
// and the stand-in's test controls (failures, live handles and threads).
#include <chrono>
#include <functional>
#include <string>

#include "engine/musicid/music_id_result_mgr.h"
#include "platform/gnsdk/gnsdk_test_control.h"
#include "tests/engine/musicid/identification_library.h"
#include "tests/engine/support/engine_home.h"

namespace kvtest {

class SdkHarness {
public:
    SdkHarness();
    ~SdkHarness();

    EngineHome& home() { return home_; }
    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }

    // Stand-in controls.
    void fail(const char* call, int mode, unsigned count = 0);
    void clearFailures();
    unsigned liveHandles(const char* kind = nullptr);
    unsigned liveThreads();
    unsigned callCount(const char* call);

private:
    EngineHome home_;
    bool ready_ = false;
    std::string why_;
    gnsdk_test_fail_fn fail_ = nullptr;
    gnsdk_test_clear_failures_fn clear_ = nullptr;
    gnsdk_test_live_handles_fn handles_ = nullptr;
    gnsdk_test_live_threads_fn threads_ = nullptr;
    gnsdk_test_call_count_fn calls_ = nullptr;
};

// Polls until the manager says the run is over; false after timeout.
bool waitUntilIdle(CMusicIDResultMgr& manager,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Waits until condition holds; false after timeout.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(30));

constexpr std::uint32_t kAllRewrites = 0x1F;

// The user's file of a track of the test library ("" when it has none).
juce::String userFile(int album, int number);

}  // namespace kvtest

// Fails the test at once when the harness could not be set up.
#define REQUIRE_HARNESS(h) \
    if (!(h).ready()) GTEST_FAIL() << (h).why()

namespace kvtest {}  // namespace kvtest
