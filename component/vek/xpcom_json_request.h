#pragma once
// The object page script creates through the component's contract ID: one
// page connection. Page script sends messages with Send and reads each reply
// (responseMsg, responseText) in its callback, then says ReadyForMore.
//
// Threads: page script calls every method on the browser's main thread; the
// reference count is therefore plain. Replies arrive through the embedded
// MsgProxy from any thread; the response strings and the logger are used
// under the proxy's lock.
//
// Ownership: the channel is the program's (or the proxy's local back end);
// the request closes it when it is destroyed, before anything else goes.
#include <string>

#include "component/api/vek_interfaces.h"
#include "component/vek/msg_proxy.h"
#include "component/vek/vek_log.h"

namespace vek {

class XpcomJsonRequest final : public IXpcomJsonRequest,
                               public nsISecurityCheckedComponent,
                               public I_VekMngr {
public:
    // Opens the channel on the back end stored through IBackEndBridge, or on
    // a local back end.
    XpcomJsonRequest();
    XpcomJsonRequest(const XpcomJsonRequest&) = delete;
    XpcomJsonRequest& operator=(const XpcomJsonRequest&) = delete;

    nsresult QueryInterface(const nsIID& iid, void** result) override;
    nsrefcnt AddRef() override;
    nsrefcnt Release() override;

    // IXpcomJsonRequest
    nsresult Send(const nsAString& message, IXpcomJsonRequestCallback* callback,
                  const nsAString& payload, nsAString& result) override;
    nsresult ReadyForMore() override;
    nsresult GetResponseMsg(nsAString& result) override;
    nsresult GetResponseText(nsAString& result) override;

    // nsISecurityCheckedComponent: "allAccess" for everything.
    nsresult CanCreateWrapper(const nsIID& iid, char** result) override;
    nsresult CanCallMethod(const nsIID& iid, const char16_t* methodName, char** result) override;
    nsresult CanGetProperty(const nsIID& iid, const char16_t* propertyName, char** result) override;
    nsresult CanSetProperty(const nsIID& iid, const char16_t* propertyName, char** result) override;

    // I_VekMngr, called with the proxy's lock held.
    void setResponseText(const char* text) override;
    void setResponseMsg(const char* text) override;

    int channelNumber() const { return channelNumber_; }
    // The name of the request's logger: "vek" and the digit character of
    // the channel number ('0' + number).
    const std::string& name() const { return name_; }

    // The process-wide count of request objects made so far.
    static int createdCount();

private:
    ~XpcomJsonRequest();
    nsresult allAccess(const char* check, char** result);

    nsrefcnt refs_ = 0;
    const int channelNumber_;
    const std::string name_;
    LoggerPtr log_;                               // guarded by proxy_.lock()
    std::u16string responseText_ = u"EmptyText";  // guarded by proxy_.lock()
    std::u16string responseMsg_;                  // guarded by proxy_.lock()
    MsgProxy proxy_;
    I_Messenger* channel_ = nullptr;
};

}  // namespace vek
