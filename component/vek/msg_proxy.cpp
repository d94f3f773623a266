#include "component/vek/msg_proxy.h"

#include "component/vek/local_back_end.h"
#include "platform/browser/glue/native_names.h"
#include "platform/browser/glue/xpcom_glue.h"
#include "platform/browser/xpcom/ns_contracts.h"

namespace vek {
namespace {

// A message name as the log may show it.
const char* shown(const char* name) {
    return isPrivate(name) ? "private message" : name;
}
const char* shown(const std::string& name) {
    return shown(name.c_str());
}

}  // namespace

MsgProxy::MsgProxy(I_VekMngr& request, int channelNumber)
    : request_(request), channelNumber_(channelNumber), log_(makeLogger("MsgProxy")) {}

MsgProxy::~MsgProxy() {
    closeChannel();
}

I_Messenger* MsgProxy::openChannel(I_BackEndBridge* backEnd, const char* requestName) {
    // The back end is called without the lock: it takes its own.
    if (backEnd != nullptr) {
        backEnd_ = backEnd;
        channel_ = backEnd->openChannel(this);
    } else {
        localBackEnd_ = std::make_unique<BackEnd>(xre::devFolder(), xre::devLogFolder());
        channel_ = localBackEnd_.get();
    }
    Kivoro::MutexLock hold(lock_);
    log_->setName(requestName);
    if (backEnd != nullptr)
        *log_ << "\tP: Openned channel " << channelNumber_ << ": " << static_cast<const void*>(this)
              << " -> " << static_cast<const void*>(channel_) << "\n";
    else
        *log_ << "\tP: No BackEndBridge (using local back end), channel " << channelNumber_ << "\n";
    return channel_;
}

void MsgProxy::closeChannel() {
    // Without the lock: the back end may be delivering into this proxy on
    // another thread right now and must be let finish.
    if (backEnd_ != nullptr) {
        backEnd_->closeChannel(this);
        backEnd_ = nullptr;
    }
    if (localBackEnd_) {
        localBackEnd_->stop();
        localBackEnd_.reset();
    }
    channel_ = nullptr;
    xpc::ComPtr<IXpcomJsonRequestCallback> oldCallback;
    {
        Kivoro::MutexLock hold(lock_);
        queue_.clear();
        oldCallback = std::move(callbackProxy_);
    }
}

void MsgProxy::setCallback(IXpcomJsonRequestCallback* callback) {
    xpc::ComPtr<IXpcomJsonRequestCallback> proxy;
    xpc::ComPtr<nsIProxyObjectManager> proxies;
    nsresult rv = xpc::getService(NS_XPCOMPROXY_CONTRACTID, proxies);
    if (NS_SUCCEEDED(rv))
        rv = proxies->GetProxyForObject(NS_PROXY_TO_MAIN_THREAD,
                                        NS_GET_IID(IXpcomJsonRequestCallback), callback,
                                        NS_PROXY_ASYNC, proxy.receiveVoid());

    xpc::ComPtr<IXpcomJsonRequestCallback> oldCallback;
    Kivoro::MutexLock hold(lock_);
    if (NS_FAILED(rv))
        *log_ << "\tCannot proxy the callback (0x" << Log::hex << static_cast<unsigned int>(rv)
              << Log::dec << ")\n";
    oldCallback = std::move(callbackProxy_);
    callbackProxy_ = std::move(proxy);
    // A reply that came before any callback was there waits at the head of
    // the queue while page script is ready: hand it over now.
    if (ready_ && callbackProxy_ && !queue_.empty()) {
        Reply next = std::move(queue_.front());
        queue_.pop_front();
        ready_ = false;
        deliver(next.message, next.payload);
        *log_ << "\tRemoving from queue: " << shown(next.message) << "\n";
    }
}

void MsgProxy::deliver(const std::string& message, const std::string& payload) {
    request_.setResponseMsg(message.c_str());
    request_.setResponseText(payload.c_str());
    callbackProxy_->OnResponse(&one_);
}

char* MsgProxy::sendMessage(const char* message, const char* payload, I_Messenger* replyTarget) {
    Kivoro::MutexLock hold(lock_);
    if (ready_ && callbackProxy_) {
        ready_ = false;
        deliver(message != nullptr ? message : "", payload != nullptr ? payload : "");
    } else {
        // Also when no callback was ever installed: the reply waits for one.
        queue_.push_back(Reply{message != nullptr ? message : "", payload != nullptr ? payload : "",
                               replyTarget});
        if (message != nullptr)
            *log_ << "\tAdding to queue: " << shown(message) << "\n";
        else
            *log_ << "\tAdding to queue\n";
    }
    return nullptr;
}

void MsgProxy::readyForMore() {
    Kivoro::MutexLock hold(lock_);
    if (queue_.empty() || !callbackProxy_) {
        ready_ = true;
        return;
    }
    Reply next = std::move(queue_.front());
    queue_.pop_front();
    deliver(next.message, next.payload);
    *log_ << "\tRemoving from queue: " << shown(next.message) << "\n";
}

}  // namespace vek
