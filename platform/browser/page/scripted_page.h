#pragma once
// A scripted page: page script played by tests and by the page console. The
// host is the engine's page handler: when the engine loads an address for
// which a script is registered (or any address, once a default script is
// set), the host runs that script on the engine's main thread. A script creates request objects
// through the browser component (by contract ID, as page script does), sends messages and reads
// each reply in its callback, then says it is ready for more, like page script.
//
// The host also honours the component's security answers (each use needs
// "allAccess") and provides the callback interface's proxy stub to the
// runtime, which the component's main-thread proxies need.
//
// Threads: scripts, requests and callbacks run on the engine's main thread
// only. The recorded replies and loads may be read from any thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component/api/vek_interfaces.h"
#include "platform/browser/glue/com_ptr.h"

namespace xre::page {

// One reply as page script saw it in its callback.
struct Reply {
    int request;            // which request object of the page (0, 1, ...)
    std::string message;    // responseMsg
    std::string text;       // responseText
    bool onEngineThread;    // the callback ran on the engine's main thread
    int32_t callbackValue;  // what the callback was called with
};

class PageContext;

// A page's script. Every call on the engine's main thread.
class PageScript {
public:
    virtual ~PageScript() = default;
    virtual void onLoad(PageContext& page) = 0;
    // After the reply was recorded, before ReadyForMore.
    virtual void onReply(PageContext&, const Reply&) {}
    // The page goes; its request objects go right after.
    virtual void onUnload(PageContext&) {}
};

// A request object as page script holds it.
class ScriptRequest {
public:
    ScriptRequest(int index, xpc::ComPtr<IXpcomJsonRequest> request,
                  std::shared_ptr<class PageState> state);
    ~ScriptRequest();
    ScriptRequest(const ScriptRequest&) = delete;
    ScriptRequest& operator=(const ScriptRequest&) = delete;

    // Send with this request's callback (or without one): returns the
    // immediate answer, or "" when it was refused by the security check.
    std::string send(const std::string& message, const std::string& payload,
                     bool withCallback = true);
    // Whether the component lets page script call `method` of this object.
    bool mayCall(const char16_t* method);
    IXpcomJsonRequest* object() { return request_.get(); }
    int index() const { return index_; }

private:
    const int index_;
    std::shared_ptr<class PageState> state_;
    xpc::ComPtr<IXpcomJsonRequest> request_;
    xpc::ComPtr<IXpcomJsonRequestCallback> callback_;
};

class PageContext {
public:
    virtual ~PageContext() = default;
    // A new request object of the page, or null when the component cannot
    // make one or refuses page script.
    virtual ScriptRequest* createRequest() = 0;
    virtual const std::string& address() const = 0;
    virtual const std::string& bridgeName() const = 0;
};

using PageScriptFactory = std::function<std::unique_ptr<PageScript>()>;

class PageScriptHost {
public:
    PageScriptHost();
    ~PageScriptHost();
    PageScriptHost(const PageScriptHost&) = delete;
    PageScriptHost& operator=(const PageScriptHost&) = delete;

    // Before install.
    void registerScript(const std::string& address, PageScriptFactory factory);
    // Before install: the script of every address that has none registered.
    void setDefaultScript(PageScriptFactory factory);
    // Becomes the running engine's page handler; false without an engine.
    bool install();
    // Stops being the page handler (unloads the page first).
    void uninstall();

    // Everything recorded so far, in order.
    std::vector<Reply> replies() const;
    std::vector<std::string> loadedPages() const;
    // Waits until `count` replies have arrived; false on time-out.
    bool waitForReplies(size_t count, std::chrono::milliseconds timeout) const;
    // Waits until the page at `address` has been loaded.
    bool waitForLoad(const std::string& address, std::chrono::milliseconds timeout) const;
    // Security refusals and other failures of page script, in order.
    std::vector<std::string> errors() const;

private:
    class Handler;
    std::shared_ptr<class PageState> state_;
    xpc::ComPtr<Handler> handler_;
};

}  // namespace xre::page
