/*
 * Implements the page's request object. The constructor numbers the object, names its logger and
 * opens a channel through the embedded proxy. Send turns the UTF-16 arguments into UTF-8, logs
 * them with password-bearing texts masked, and returns the channel's synchronous answer. Replies
 * reach setResponseText and setResponseMsg through the proxy under its lock, and the getters read
 * them back under that same lock. Every security check answers "allAccess", and Release deletes
 * the object when the count reaches zero.
 */
#include "component/vek/xpcom_json_request.h"

#include <atomic>
#include <cstring>
#include <new>

#include "component/vek/back_end_bridge.h"
#include "platform/browser/glue/strings.h"

namespace vek {
namespace {

// Its value when a request is constructed becomes that request's channel number, so the first
// request is channel 0.
std::atomic<int> gChannelCounter{0};

// Example: channel 3 gives "vek3".
std::string loggerName(int channelNumber) {
    return std::string("vek") + static_cast<char>('0' + channelNumber);
}

}  // namespace

int XpcomJsonRequest::createdCount() {
    return gChannelCounter.load();
}

XpcomJsonRequest::XpcomJsonRequest()
    : channelNumber_(gChannelCounter.load()),
      name_(loggerName(channelNumber_)),
      log_(makeLogger(name_.c_str())),
      proxy_(*this, channelNumber_) {
    // The counter is raised only after the channel is open, so the next request gets the next
    // number.
    channel_ = proxy_.openChannel(storedBackEnd(), name_.c_str());
    ++gChannelCounter;
    // Reply threads share the logger, so even the creation message is written under the proxy's
    // lock.
    Kivoro::MutexLock hold(proxy_.lock());
    *log_ << "\tVEK v. " << kVersion << " Creating the object for channel " << channelNumber_
          << "\n";
}

XpcomJsonRequest::~XpcomJsonRequest() {
    // No reply may reach the proxy once the request starts to go.
    proxy_.closeChannel();
}

// IXpcomJsonRequest and nsISupports both resolve to the IXpcomJsonRequest base, so either query
// yields the same pointer; any other IID leaves *result null and the count unchanged.
nsresult XpcomJsonRequest::QueryInterface(const nsIID& iid, void** result) {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    nsISupports* found = nullptr;
    if (iid == NS_GET_IID(IXpcomJsonRequest) || iid == NS_GET_IID(nsISupports))
        found = static_cast<IXpcomJsonRequest*>(this);
    else if (iid == NS_GET_IID(nsISecurityCheckedComponent))
        found = static_cast<nsISecurityCheckedComponent*>(this);
    *result = found;
    if (found == nullptr) return NS_ERROR_NO_INTERFACE;
    found->AddRef();
    return NS_OK;
}

nsrefcnt XpcomJsonRequest::AddRef() {
    return ++refs_;
}

nsrefcnt XpcomJsonRequest::Release() {
    const nsrefcnt left = --refs_;
    // The count is copied to a local first because no member may be read after delete this.
    if (left == 0) delete this;
    return left;
}

nsresult XpcomJsonRequest::Send(const nsAString& message, IXpcomJsonRequestCallback* callback,
                                const nsAString& payload, nsAString& result) {
    const std::string message8 = xpc::utf16ToUtf8(message);
    const std::string payload8 = xpc::utf16ToUtf8(payload);
    // The channel takes NUL-terminated texts: one with a NUL inside would
    // reach the program cut short, so it is refused whole.
    if (message8.find('\0') != std::string::npos || payload8.find('\0') != std::string::npos) {
        Kivoro::MutexLock hold(proxy_.lock());
        *log_ << "-> Send refused: the message or its payload holds a NUL character\n"
              << Log::flush;
        result.clear();
        return NS_OK;
    }
    // An empty text goes to the channel as null, and its log lines below are skipped.
    const char* messageArg = message8.empty() ? nullptr : message8.c_str();
    const char* payloadArg = payload8.empty() ? nullptr : payload8.c_str();
    {
        Kivoro::MutexLock hold(proxy_.lock());
        *log_ << "-> Entering XpcomJsonRequest::Send()\n";
        if (messageArg != nullptr) {
            // A text holding the "password": marker is logged as a placeholder, but its address
            // and length are still logged.
            if (isPrivate(message8))
                *log_ << "-> Message provided: private message\n";
            else
                *log_ << "-> Message provided: " << messageArg << "\n";
            *log_ << "-> Msg ptr: " << static_cast<const void*>(messageArg)
                  << ", strlen:" << static_cast<unsigned int>(message8.size()) << '\n';
        }
        if (payloadArg != nullptr) {
            if (isPrivate(payload8))
                *log_ << "-> Payload provided: private message\n";
            else
                *log_ << "-> Payload provided: " << payloadArg << "\n";
            *log_ << "-> Payload ptr: " << static_cast<const void*>(payloadArg)
                  << ", strlen:" << static_cast<unsigned int>(payload8.size()) << '\n';
        }
        if (callback != nullptr) *log_ << "-> Callback provided\n";
    }
    // Without a callback the channel gets no reply target, and the proxy's stored callback is not
    // changed.
    I_Messenger* replyTarget = nullptr;
    if (callback != nullptr) {
        proxy_.setCallback(callback);
        replyTarget = &proxy_;
    }
    // A missing channel is treated like an empty answer; the answer is a new[] buffer that this
    // method frees after converting it.
    char* answer =
        channel_ != nullptr ? channel_->sendMessage(messageArg, payloadArg, replyTarget) : nullptr;
    if (answer != nullptr) {
        result = xpc::utf8ToUtf16(answer);
        delete[] answer;
    } else {
        result.clear();
    }
    return NS_OK;
}

nsresult XpcomJsonRequest::ReadyForMore() {
    {
        Kivoro::MutexLock hold(proxy_.lock());
        *log_ << "* ReadyForMore\n" << Log::flush;
    }
    // The lock is released before the proxy is told to go on.
    proxy_.readyForMore();
    return NS_OK;
}

nsresult XpcomJsonRequest::GetResponseMsg(nsAString& result) {
    Kivoro::MutexLock hold(proxy_.lock());
    *log_ << "* Reading responseMsg\n" << Log::flush;
    result = responseMsg_;
    return NS_OK;
}

nsresult XpcomJsonRequest::GetResponseText(nsAString& result) {
    Kivoro::MutexLock hold(proxy_.lock());
    *log_ << "* Reading responseText\n" << Log::flush;
    result = responseText_;
    return NS_OK;
}

// The check is logged even when result is null; the answer is a copy made by xpc::cloneText, and a
// failed copy gives NS_ERROR_OUT_OF_MEMORY.
nsresult XpcomJsonRequest::allAccess(const char* check, char** result) {
    {
        Kivoro::MutexLock hold(proxy_.lock());
        *log_ << check << Log::flush;
    }
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    *result = xpc::cloneText("allAccess");
    return *result != nullptr ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

nsresult XpcomJsonRequest::CanCreateWrapper(const nsIID&, char** result) {
    return allAccess("\tCanCreateWrapper\n", result);
}

nsresult XpcomJsonRequest::CanCallMethod(const nsIID&, const char16_t*, char** result) {
    return allAccess("\tCanCallMethod\n", result);
}

nsresult XpcomJsonRequest::CanGetProperty(const nsIID&, const char16_t*, char** result) {
    return allAccess("\tCanGetProperty\n", result);
}

nsresult XpcomJsonRequest::CanSetProperty(const nsIID&, const char16_t*, char** result) {
    return allAccess("\tCanSetProperty\n", result);
}

void XpcomJsonRequest::setResponseText(const char* text) {
    Kivoro::MutexLock hold(proxy_.lock());
    // A null text is not private and is logged as empty.
    if (isPrivate(text))
        *log_ << "<- Setting response text: private message\n";
    else
        *log_ << "<- Setting response text: '" << (text != nullptr ? text : "") << "'\n";
    *log_ << Log::flush;
    // Each reply replaces the previous text; until the first one arrives the field holds
    // u"EmptyText".
    responseText_ = xpc::utf8ToUtf16(text);
}

void XpcomJsonRequest::setResponseMsg(const char* text) {
    Kivoro::MutexLock hold(proxy_.lock());
    if (isPrivate(text))
        *log_ << "<- Setting message(cmd) text: private message\n";
    else
        *log_ << "<- Setting message(cmd) text: '" << (text != nullptr ? text : "") << "'\n";
    *log_ << Log::flush;
    responseMsg_ = xpc::utf8ToUtf16(text);
}

}  // namespace vek
