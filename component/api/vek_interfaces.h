#pragma once
// The interfaces on both sides of the page bridge.
//
// Page script talks to the browser component `Vek` through IXpcomJsonRequest;
// the program hands the component its back end through IBackEndBridge. The
// component and the program then talk through plain C++ interfaces:
// `I_BackEndBridge` (the program's back end, which opens one channel per
// request object) and `I_Messenger` (implemented by the component's message
// proxy, its local development back end and the program's channel).
//
// Texts are NUL-terminated UTF-8; either text of a message may be null.
// Slot orders below are fixed: both libraries are built from this header but
// call each other only through the vtables.
#include "platform/browser/xpcom/ns_core.h"

// ---------------------------------------------------------------------------
// Plain C++ side (no reference counting)

// One end of a message path. Any thread may call sendMessage; what a reply
// target is used for is up to the receiver.
class I_Messenger {
public:
    // Returns an immediate answer as a heap array (new char[]), which the
    // caller releases with delete[], or null for none.
    virtual char* sendMessage(const char* message, const char* payload,
                              I_Messenger* replyTarget) = 0;
    // A notification without arguments; nothing in the system calls it.
    virtual void notify() = 0;
    virtual ~I_Messenger() = default;
};

// The program's back end, handed to the component once at start-up.
// openChannel and closeChannel are called on the browser engine's main thread.
class I_BackEndBridge {
public:
    // A text that lives as long as the back end.
    virtual const char* getLogDirectory() = 0;
    // Opens a channel for the component's messenger; the back end owns the
    // channel and delivers replies to `messenger` until closeChannel.
    virtual I_Messenger* openChannel(I_Messenger* messenger) = 0;
    // Closes the channel of `messenger`. When it returns, the program no longer
    // holds `messenger` anywhere and will not call it again.
    virtual void closeChannel(I_Messenger* messenger) = 0;
    virtual void showTooltip(const char* pageName, int x, int y, const char* text) = 0;
    virtual void hideTooltip(const char* pageName) = 0;
    virtual ~I_BackEndBridge() = default;
};

// ---------------------------------------------------------------------------
// Component interfaces (reference counted, reached by QueryInterface)

// Implemented by page script; called on the browser's main thread with the
// address of a 32-bit integer that holds 1, once per reply.
class IXpcomJsonRequestCallback : public nsISupports {
public:
    static constexpr nsIID kIID = {
        0x36174F8C, 0xC3E3, 0x4D38, {0xB3, 0xF7, 0x06, 0x4B, 0x7F, 0x2B, 0x20, 0x39}};
    virtual nsresult OnResponse(const int32_t* value) = 0;

protected:
    ~IXpcomJsonRequestCallback() = default;
};

// The object page script creates by contract ID; all calls on the browser's
// main thread.
class IXpcomJsonRequest : public nsISupports {
public:
    static constexpr nsIID kIID = {
        0xF3E3C96A, 0x934F, 0x4A2F, {0x9F, 0x46, 0x55, 0x81, 0x70, 0x53, 0xAD, 0x03}};
    // Sends a message; `result` receives the channel's immediate answer or
    // the empty string. A null callback keeps the one given before.
    virtual nsresult Send(const nsAString& message, IXpcomJsonRequestCallback* callback,
                          const nsAString& payload, nsAString& result) = 0;
    // Page script has read the last reply and takes the next one.
    virtual nsresult ReadyForMore() = 0;
    virtual nsresult GetResponseMsg(nsAString& result) = 0;
    virtual nsresult GetResponseText(nsAString& result) = 0;

protected:
    ~IXpcomJsonRequest() = default;
};

// Asked by the page-script host before page script may use an object. Each
// answer is a copy allocated with malloc(); the caller frees it.
class nsISecurityCheckedComponent : public nsISupports {
public:
    static constexpr nsIID kIID = {
        0x0DAD9E8C, 0xA12D, 0x4DCB, {0x9A, 0x6F, 0x7D, 0x09, 0x83, 0x93, 0x56, 0xE1}};
    virtual nsresult CanCreateWrapper(const nsIID& iid, char** result) = 0;
    virtual nsresult CanCallMethod(const nsIID& iid, const char16_t* methodName, char** result) = 0;
    virtual nsresult CanGetProperty(const nsIID& iid, const char16_t* propertyName,
                                    char** result) = 0;
    virtual nsresult CanSetProperty(const nsIID& iid, const char16_t* propertyName,
                                    char** result) = 0;

protected:
    ~nsISecurityCheckedComponent() = default;
};

// The service through which the program hands its back end to the component.
class IBackEndBridge : public nsISupports {
public:
    static constexpr nsIID kIID = {
        0x6CC0A789, 0x7F14, 0x488F, {0xA5, 0x71, 0x36, 0x03, 0x6B, 0x24, 0x6B, 0x3A}};
    // Stored process-wide for every request object created afterwards; the
    // back end must outlive the component's use of it.
    virtual nsresult setBackEnd(I_BackEndBridge* backEnd) = 0;
    virtual nsresult getBackEnd(I_BackEndBridge** backEnd) = 0;

protected:
    ~IBackEndBridge() = default;
};

// ---------------------------------------------------------------------------
// Identities of the component's classes

namespace vek {

constexpr nsCID kXpcomJsonRequestCid = {
    0x1C998623, 0x8F86, 0x4C59, {0xA3, 0x82, 0x21, 0xD8, 0x44, 0x49, 0x17, 0xDB}};
constexpr nsCID kBackEndBridgeCid = {
    0xC3B2CD73, 0x7F5B, 0x4598, {0x92, 0x8F, 0x71, 0x03, 0x5E, 0x4C, 0xBD, 0x51}};

constexpr const char* kXpcomJsonRequestContractId = "@kivoro.net/xpcomjsonrequest;1";
constexpr const char* kBackEndBridgeContractId = "@kivoro.net/backendbridge;1";

}  // namespace vek
