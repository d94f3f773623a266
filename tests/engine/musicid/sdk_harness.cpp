/*
 * Prepares the shared setup for identification tests and exposes the test SDK library's controls.
 * The constructor goes step by step: it loads the test identification library, installs the
 * QuickTime readers, points the service URL at the library's folder, checks that the SDK binding
 * loaded, then looks up five control functions by symbol. At the first step that fails, it stores
 * the reason in why_ and returns with ready_ still false. The free helpers poll conditions and
 * look up test files.
 */
#include "tests/engine/musicid/sdk_harness.h"

#include <dlfcn.h>

#include <thread>

#include "engine/musicid/gnsdk_functions.h"
#include "engine/musicid/music_id_impl.h"
#include "library/quicktime/kivoro_qt_readers.h"

namespace kvtest {

SdkHarness::SdkHarness() {
    const IdentificationLibrary& library = identificationLibrary();
    // The steps that follow depend on the library's service folder, so a load error stops setup
    // here.
    if (!library.error.empty()) {
        why_ = "test library: " + library.error;
        return;
    }
    kv::quicktime::installReaders();
    // The service URL becomes a file URL built from the library folder, so identification reads
    // from local disk.
    CMusicIDImpl::setServiceUrl(juce::String("file://") +
                                juce::String::fromUTF8(library.serviceFolder.c_str()));
    // Looking up the symbols needs the manager library handle, which exists only once the binding
    // has loaded.
    if (gnsdk_binding::bound() == nullptr) {
        why_ = "the SDK stand-in could not be loaded from " + gnsdk_binding::libraryFolder();
        return;
    }
    void* manager = gnsdk_binding::managerLibrary();
    // dlsym returns null for a missing symbol, and the check below catches that for all five
    // pointers together.
    fail_ = reinterpret_cast<gnsdk_test_fail_fn>(::dlsym(manager, "gnsdk_test_fail"));
    clear_ = reinterpret_cast<gnsdk_test_clear_failures_fn>(
        ::dlsym(manager, "gnsdk_test_clear_failures"));
    handles_ =
        reinterpret_cast<gnsdk_test_live_handles_fn>(::dlsym(manager, "gnsdk_test_live_handles"));
    threads_ =
        reinterpret_cast<gnsdk_test_live_threads_fn>(::dlsym(manager, "gnsdk_test_live_threads"));
    calls_ = reinterpret_cast<gnsdk_test_call_count_fn>(::dlsym(manager, "gnsdk_test_call_count"));
    if (!fail_ || !clear_ || !handles_ || !threads_ || !calls_) {
        why_ = "the SDK stand-in has no test controls";
        return;
    }
    // Clearing before ready_ is set means each harness starts with no injected failures left over
    // from earlier tests.
    clear_();
    ready_ = true;
}

SdkHarness::~SdkHarness() {
    // The check is needed because the constructor may have returned before clear_ was resolved.
    if (clear_) clear_();
}

// These forwarders call through the resolved pointers without checking them, so use them only
// after ready() is true. The fourth argument is always passed as 0.
void SdkHarness::fail(const char* call, int mode, unsigned count) {
    fail_(call, mode, count, 0);
}
void SdkHarness::clearFailures() {
    clear_();
}
unsigned SdkHarness::liveHandles(const char* kind) {
    return handles_(kind);
}
unsigned SdkHarness::liveThreads() {
    return threads_();
}
unsigned SdkHarness::callCount(const char* call) {
    return calls_(call);
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is checked before the deadline, so it runs at least once even with a zero
    // timeout. Between checks the loop sleeps 10 ms.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

juce::String userFile(int album, int number) {
    // Returns the path of the first file whose album and track number both match, or an empty
    // string if none does.
    for (const auto& file : identificationLibrary().files)
        if (file.album == album && file.number == number) return file.path;
    return {};
}

bool waitUntilIdle(CMusicIDResultMgr& manager, std::chrono::milliseconds timeout) {
    // The manager is captured by reference, so it must outlive the wait.
    return waitFor([&manager] { return !manager.IsMusicIDRunning(); }, timeout);
}

}  // namespace kvtest
