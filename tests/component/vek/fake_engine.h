#pragma once
// A hand-driven stand-in for the runtime services the component uses: an
// engine main thread whose queued calls run only when the test pumps them,
// and a proxy manager whose asynchronous proxies queue onto that thread.
// Installed through NS_InitComponentGlue, so the component's glue finds it.
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component/api/vek_interfaces.h"
#include "platform/browser/glue/com_ptr.h"
#include "platform/browser/glue/implements.h"
#include "platform/browser/xpcom/ns_interfaces.h"
#include "utl/logger/log_stream.h"

namespace kvtest {

class ManualThread final : public xpc::Implements<nsIEventTarget> {
public:
    // Runs every queued call (and those they queue); returns how many ran.
    int pump();
    size_t pending();

    nsresult Dispatch(std::function<void()> task) override;
    nsresult DispatchSync(std::function<void()> task) override;
    nsresult IsOnCurrentThread(bool* onThread) override;

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    const std::thread::id owner_ = std::this_thread::get_id();
};

// Installs itself as the component's runtime; uninstalls when it goes.
class FakeEngine {
public:
    FakeEngine();
    ~FakeEngine();
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;

    ManualThread& mainThread() { return *mainThread_; }
    // The proxy manager refuses to make proxies.
    void failProxies(bool fail);
    int proxiesMade() const;

private:
    class Services;
    xpc::ComPtr<ManualThread> mainThread_;
    xpc::ComPtr<Services> services_;
};

// Page script's callback: counts calls and reads the request's strings.
class RecordingCallback final : public xpc::Implements<IXpcomJsonRequestCallback> {
public:
    struct Call {
        std::string message;
        std::string text;
        int32_t value;
    };
    // Reads responseMsg and responseText of `request` in each call; calls
    // ReadyForMore afterwards when `autoReady`.
    RecordingCallback(IXpcomJsonRequest* request, bool autoReady)
        : request_(request), autoReady_(autoReady) {}
    nsresult OnResponse(const int32_t* value) override;

    std::vector<Call> calls;

private:
    IXpcomJsonRequest* request_;
    bool autoReady_;
};

// A log sink that keeps every line.
class CapturingSink final : public Log::I_LogStream {
public:
    void write(int level, const char* text) override;
    void flush() override {}
    std::vector<std::string> lines() const;
    bool contains(const std::string& piece) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace kvtest
