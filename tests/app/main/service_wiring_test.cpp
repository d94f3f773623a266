// The program's web-service client: the main thread never waits long for a
// silent service, a worker's small call (the login) gives up within seconds,
// only the bulk uploads keep waiting, and shutdown ends what still runs.
#include "app/main/service_wiring.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/service/stand_in_service.h"
#include "platform/win/known_folders.h"
#include "platform/win/registry.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::unique_ptr<kvapp::ServiceClient> loggedInClient(int port) {
    auto client = kvapp::makeProgramServiceClient("");
    client->configure("KEY", "127.0.0.1", port, "/client");
    return client;
}

TEST(ServiceWiring, OnlyTheBulkUploadsWaitLongForASilentServiceAndShutdownEndsThem) {
    kvtest::TempHome home;
    ASSERT_TRUE(win::registry_set_string(win::HKEY_LOCAL_MACHINE, win::kShellFoldersKey,
                                         win::kCommonAppDataValue, home.commonAppData()));
    juce::ScopedJuceInitialiser_GUI messageThread;  // this thread is the main thread
    kvservice::StandInService service({});
    service.addValidKey("KEY");
    std::string error;
    ASSERT_TRUE(service.start(&error)) << error;
    auto uploader = loggedInClient(service.port());
    ASSERT_EQ(uploader->logInUser("1.0"), 0);
    service.holdAnswers(true);

    // A worker's upload that the service holds, then a worker's login that
    // it does not answer either (it serves one request at a time).
    std::atomic<int> uploadResult{-1};
    std::thread upload([&] { uploadResult = uploader->uploadCollection("eJwDAAAAAAE=") ? 1 : 0; });
    while (service.heldRequests() == 0) std::this_thread::sleep_for(5ms);
    std::atomic<int> loginResult{-1};
    std::atomic<long long> loginMs{0};
    const auto t0 = Clock::now();
    std::thread login([&] {
        loginResult = loggedInClient(service.port())->logInUser("1.0");
        loginMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    });

    // The main thread's login gives up after its few seconds.
    const auto t1 = Clock::now();
    EXPECT_EQ(loggedInClient(service.port())->logInUser("1.0"), 2);
    const auto waited = Clock::now() - t1;
    EXPECT_GE(waited, std::chrono::milliseconds(kvapp::kMainThreadTotalTimeoutMs - 500));
    EXPECT_EQ(loginResult.load(), -1);  // the worker's login still waits

    // The worker's login gives up by itself, as a network failure; the
    // upload still waits.
    login.join();
    EXPECT_EQ(loginResult.load(), 2);
    EXPECT_GE(loginMs.load(), kvapp::kWorkerCallTotalTimeoutMs - 500);
    EXPECT_LT(loginMs.load(), kvapp::kWorkerCallTotalTimeoutMs + 15000);
    EXPECT_EQ(uploadResult.load(), -1);
    EXPECT_GE(home.logCount("HttpClientCurlImpl::POST: curl error: Timeout was reached"), 2);

    kvapp::cancelServiceRequests();
    upload.join();
    EXPECT_EQ(uploadResult.load(), 0);
    service.holdAnswers(false);
}

}  // namespace
