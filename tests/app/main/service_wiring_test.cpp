// The program's web-service client: the main thread never waits long for a
// silent service, the worker threads keep waiting (uploads take long), and
// shutdown ends what still runs.
#include "app/main/service_wiring.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/service/stand_in_service.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ServiceWiring, OnlyTheMainThreadGivesUpOnASilentServiceAndShutdownEndsTheRest) {
    kvtest::TempHome home;
    juce::ScopedJuceInitialiser_GUI messageThread;  // this thread is the main thread
    kvservice::StandInService service({});
    std::string error;
    ASSERT_TRUE(service.start(&error)) << error;
    service.holdAnswers(true);

    // A worker's login waits for the answer.
    std::atomic<int> workerResult{-1};
    std::thread worker([&] {
        auto client = kvapp::makeProgramServiceClient("");
        client->configure("KEY", "127.0.0.1", service.port(), "/client");
        workerResult = client->logInUser("1.0");
    });
    while (service.heldRequests() == 0) std::this_thread::sleep_for(5ms);

    // The main thread's login gives up after its few seconds.
    auto client = kvapp::makeProgramServiceClient("");
    client->configure("KEY", "127.0.0.1", service.port(), "/client");
    const auto t0 = Clock::now();
    EXPECT_EQ(client->logInUser("1.0"), 2);
    const auto waited = Clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(kvapp::kMainThreadTotalTimeoutMs - 500));
    EXPECT_LT(waited, 60s);              // far below the workers' limit of minutes
    EXPECT_EQ(workerResult.load(), -1);  // still waiting

    kvapp::cancelServiceRequests();
    worker.join();
    EXPECT_EQ(workerResult.load(), 2);
    service.holdAnswers(false);
}

}  // namespace
