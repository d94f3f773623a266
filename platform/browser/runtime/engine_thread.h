#pragma once
// The engine's main thread: a real thread that runs the tasks dispatched to
// it one at a time, in order. Page script, page loads and the callbacks of
// main-thread proxies run here.
//
// Threads: Dispatch from any thread. start and stop from the thread that
// starts and ends the embedding. stop runs every task still queued (tasks
// that those tasks dispatch included) before the thread ends; afterwards
// Dispatch fails with NS_ERROR_NOT_AVAILABLE.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/browser/glue/implements.h"
#include "platform/browser/runtime/ref_counted.h"
#include "platform/browser/xpcom/ns_interfaces.h"

namespace xre {

class EngineThread final : public xpc::Implements<nsIEventTarget> {
public:
    EngineThread() = default;
    EngineThread(const EngineThread&) = delete;
    EngineThread& operator=(const EngineThread&) = delete;

    void start();
    void stop();

    nsresult Dispatch(std::function<void()> task) override;
    nsresult DispatchSync(std::function<void()> task) override;
    nsresult IsOnCurrentThread(bool* onThread) override;

private:
    ~EngineThread();
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;  // guarded by mutex_
    bool stopping_ = false;                    // guarded by mutex_
    bool accepting_ = false;                   // guarded by mutex_
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace xre
