#pragma once
// The message proxy of one request object: the component's end of a page
// connection. The program's channel delivers replies into sendMessage from
// any thread; the proxy hands them to page script one at a time through an
// asynchronous main-thread proxy of page script's callback, and queues the
// rest until page script says it is ready for more.
//
// Threads: sendMessage from any thread; setCallback, readyForMore,
// openChannel and closeChannel on the browser's main thread. The proxy's
// lock guards the ready flag, the queue, the callback proxy, the logger and
// the request's response strings. The callback runs later on the main
// thread, never inside sendMessage.
//
// Ownership: embedded in its XpcomJsonRequest; borrows the request (for the
// response strings) and the program's channel; owns the local back end when
// no program back end was handed over. closeChannel must run before the
// proxy goes, so that nothing can deliver into it afterwards.
#include <deque>
#include <memory>
#include <string>

#include "component/api/vek_interfaces.h"
#include "component/vek/fast_mutex.h"
#include "component/vek/vek_log.h"
#include "platform/browser/glue/com_ptr.h"

namespace vek {

class BackEnd;

// What the proxy needs of its request object.
class I_VekMngr {
public:
    virtual void setResponseText(const char* text) = 0;
    virtual void setResponseMsg(const char* text) = 0;

protected:
    ~I_VekMngr() = default;
};

class MsgProxy final : public I_Messenger {
public:
    MsgProxy(I_VekMngr& request, int channelNumber);
    ~MsgProxy() override;
    MsgProxy(const MsgProxy&) = delete;
    MsgProxy& operator=(const MsgProxy&) = delete;

    // Opens the channel on the program's back end, or on a new local back
    // end when there is none; the logger takes the request's name.
    I_Messenger* openChannel(I_BackEndBridge* backEnd, const char* requestName);
    // Closes the channel: the program's back end forgets this proxy, or the
    // local back end stops. Queued replies are dropped. Idempotent.
    void closeChannel();

    // Installs page script's callback behind an asynchronous main-thread
    // proxy. A reply that waited for a callback goes out now.
    void setCallback(IXpcomJsonRequestCallback* callback);
    void readyForMore();

    // Queues or delivers one reply; returns null (no immediate answer).
    char* sendMessage(const char* message, const char* payload, I_Messenger* replyTarget) override;
    void notify() override {}

    // The lock under which the request's strings and logger are used.
    Kivoro::I_Mutex& lock() { return lock_; }

private:
    struct Reply {
        std::string message;
        std::string payload;
        I_Messenger* replyTarget;  // kept, not used
    };

    void deliver(const std::string& message, const std::string& payload);  // lock held

    I_VekMngr& request_;
    const int channelNumber_;
    const int32_t one_ = 1;

    Kivoro::FastMutex lock_;
    xpc::ComPtr<IXpcomJsonRequestCallback> callbackProxy_;  // guarded by lock_
    bool ready_ = true;                                     // guarded by lock_
    std::deque<Reply> queue_;                               // guarded by lock_
    LoggerPtr log_;                                         // guarded by lock_

    I_BackEndBridge* backEnd_ = nullptr;  // main thread only
    I_Messenger* channel_ = nullptr;      // main thread only
    std::unique_ptr<BackEnd> localBackEnd_;
};

}  // namespace vek
