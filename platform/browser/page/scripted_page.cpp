/*
 * Runs page script for the engine. The host's Handler, set as the page loader's handler, picks a
 * script for each loaded address and keeps page and script in a PageState, which the host, the
 * handler, every request and every callback share. Each use of a request object needs the
 * component's security answer. A reply reaches ScriptCallback through a CallbackProxy queued to
 * the target thread. There ScriptCallback records the reply, passes it to the script and asks for
 * more. Replies, loads and errors are kept under a mutex, and a condition variable wakes the
 * host's wait functions.
 */
#include "platform/browser/page/scripted_page.h"

#include <atomic>
#include <cstring>

#include "platform/browser/glue/implements.h"
#include "platform/browser/glue/proxy_stub.h"
#include "platform/browser/glue/strings.h"
#include "platform/browser/glue/xpcom_glue.h"
#include "platform/browser/xpcom/ns_contracts.h"

namespace xre::page {

// What the host, its handler and the callbacks share.
class PageState {
public:
    // Any thread.
    void record(Reply reply) {
        // Wakes every waiter so that waitUntil checks its predicate again against the new reply.
        std::lock_guard<std::mutex> lock(mutex_);
        replies_.push_back(std::move(reply));
        changed_.notify_all();
    }
    void loaded(const std::string& address) {
        std::lock_guard<std::mutex> lock(mutex_);
        loads_.push_back(address);
        changed_.notify_all();
    }
    void error(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Errors wake no one, because no wait predicate reads them.
        errors_.push_back(text);
    }
    std::vector<Reply> replies() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return replies_;
    }
    std::vector<std::string> loads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return loads_;
    }
    std::vector<std::string> errors() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }
    template <class Predicate>
    bool waitUntil(std::chrono::milliseconds timeout, Predicate done) const {
        std::unique_lock<std::mutex> lock(mutex_);
        // wait_for with a predicate re-checks after spurious wake-ups and returns the predicate's
        // last value, so true means it held before the timeout ran out.
        return changed_.wait_for(lock, timeout, [&] { return done(replies_, loads_); });
    }

    // Set before install, read on the engine thread afterwards.
    std::map<std::string, PageScriptFactory> scripts;
    // Used for every address missing from scripts; if it is empty, such pages run no script.
    PageScriptFactory defaultScript;
    xpc::ComPtr<nsIEventTarget> mainThread;

    // Engine thread only.
    std::unique_ptr<PageScript> script;
    std::unique_ptr<PageContext> page;

    bool onEngineThread() const {
        bool on = false;
        // False until install has fetched the main thread, and false when the check itself fails.
        return mainThread && NS_SUCCEEDED(mainThread->IsOnCurrentThread(&on)) && on;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Reply> replies_;
    std::vector<std::string> loads_;
    std::vector<std::string> errors_;
};

namespace {

// The component's answer to one security question must be "allAccess".
template <class Ask>
bool allowed(IXpcomJsonRequest* request, PageState& state, const char* what, Ask ask) {
    xpc::ComPtr<nsISecurityCheckedComponent> checked;
    if (NS_FAILED(xpc::queryInterface(request, checked))) {
        state.error(std::string(what) + ": no security answers");
        return false;
    }
    char* answer = nullptr;
    const nsresult rv = ask(checked.get(), &answer);
    // Only a successful call that answers exactly "allAccess" passes; a null answer or any other
    // text counts as a refusal.
    const bool ok = NS_SUCCEEDED(rv) && answer != nullptr && std::strcmp(answer, "allAccess") == 0;
    // Freed whether or not it passed; free accepts null, so a missing answer is fine.
    xpc::freeText(answer);
    if (!ok) state.error(std::string(what) + ": refused");
    return ok;
}

// Page script's callback function of one request object.
class ScriptCallback final : public xpc::Implements<IXpcomJsonRequestCallback> {
public:
    ScriptCallback(ScriptRequest& owner, std::shared_ptr<PageState> state)
        : owner_(&owner), state_(std::move(state)) {}

    // The request is going: later calls do nothing. Engine thread.
    void detach() { owner_ = nullptr; }

    nsresult OnResponse(const int32_t* value) override {
        // Queued proxy calls can still reach a callback whose request has gone, so a detached one
        // returns success without touching the owner.
        if (owner_ == nullptr) return NS_OK;
        IXpcomJsonRequest* request = owner_->object();
        PageState& state = *state_;
        const nsIID& iid = NS_GET_IID(IXpcomJsonRequest);
        // The reply starts with empty texts; each text is filled only when its property is allowed
        // and read, and a null value is recorded as 0.
        Reply reply{owner_->index(), "", "", state.onEngineThread(), value != nullptr ? *value : 0};
        nsAString text;
        if (allowed(request, state, "responseMsg",
                    [&](nsISecurityCheckedComponent* c, char** a) {
                        return c->CanGetProperty(iid, u"responseMsg", a);
                    }) &&
            NS_SUCCEEDED(request->GetResponseMsg(text)))
            reply.message = xpc::utf16ToUtf8(text);
        if (allowed(request, state, "responseText",
                    [&](nsISecurityCheckedComponent* c, char** a) {
                        return c->CanGetProperty(iid, u"responseText", a);
                    }) &&
            NS_SUCCEEDED(request->GetResponseText(text)))
            reply.text = xpc::utf16ToUtf8(text);
        // Recorded before the script sees it, so a waiter may wake while onReply is still running.
        state.record(reply);
        // onReply runs only while a page and its script are loaded.
        if (state.script && state.page) state.script->onReply(*state.page, reply);
        // Checked again after onReply, because a detached callback must not use the request.
        if (owner_ != nullptr &&
            allowed(request, state, "ReadyForMore", [&](nsISecurityCheckedComponent* c, char** a) {
                return c->CanCallMethod(iid, u"ReadyForMore", a);
            }))
            request->ReadyForMore();
        return NS_OK;
    }

private:
    ScriptRequest* owner_;
    std::shared_ptr<PageState> state_;
};

// The callback interface's proxy stub: each call is queued to the target
// thread with a copy of the integer it points to.
class CallbackProxy final : public xpc::ProxyStubBase<IXpcomJsonRequestCallback> {
public:
    CallbackProxy(IXpcomJsonRequestCallback* real, nsIEventTarget* target, int32_t type)
        : ProxyStubBase(real, target, type) {}
    nsresult OnResponse(const int32_t* value) override {
        // Copied now because the caller's integer may be gone when the queued call runs; null
        // becomes 0, so the real callback never gets a null pointer.
        const int32_t copy = value != nullptr ? *value : 0;
        return forward([copy](IXpcomJsonRequestCallback* real) { return real->OnResponse(&copy); });
    }
};

// Handed to the proxy-stub registrar as the maker of IXpcomJsonRequestCallback stubs; `type`
// chooses waiting or queued forwarding.
nsresult createCallbackProxy(nsISupports* object, nsIEventTarget* target, int32_t type,
                             void** result) {
    xpc::ComPtr<IXpcomJsonRequestCallback> real;
    nsresult rv = xpc::queryInterface(object, real);
    if (NS_FAILED(rv)) return rv;
    // The new stub starts at zero references; QueryInterface gives the caller the first, and the
    // stub already holds the real callback and the target.
    auto* proxy = new CallbackProxy(real.get(), target, type);
    return proxy->QueryInterface(NS_GET_IID(IXpcomJsonRequestCallback), result);
}

class Page final : public PageContext {
public:
    Page(std::string address, std::string bridgeName, std::shared_ptr<PageState> state)
        : address_(std::move(address)),
          bridgeName_(std::move(bridgeName)),
          state_(std::move(state)) {}

    ScriptRequest* createRequest() override {
        xpc::ComPtr<IXpcomJsonRequest> request;
        const nsresult rv = xpc::createInstance(vek::kXpcomJsonRequestContractId, request);
        if (NS_FAILED(rv)) {
            state_->error("cannot create the request object");
            return nullptr;
        }
        const nsIID& iid = NS_GET_IID(IXpcomJsonRequest);
        // On refusal the request object is released along with the local ComPtr, and an error is
        // recorded.
        if (!allowed(request.get(), *state_, "wrapper",
                     [&](nsISecurityCheckedComponent* c, char** a) {
                         return c->CanCreateWrapper(iid, a);
                     }))
            return nullptr;
        // Indexes count from 0 in creation order and match Reply::request; a failed or refused
        // creation takes no index.
        const int index = static_cast<int>(requests_.size());
        requests_.push_back(std::make_unique<ScriptRequest>(index, request, state_));
        return requests_.back().get();
    }
    const std::string& address() const override { return address_; }
    const std::string& bridgeName() const override { return bridgeName_; }

private:
    const std::string address_;
    const std::string bridgeName_;
    std::shared_ptr<PageState> state_;
    std::vector<std::unique_ptr<ScriptRequest>> requests_;
};

}  // namespace

// state is copied into state_ and then moved into the callback; this works because state_ is
// declared, and so initialised, before callback_.
ScriptRequest::ScriptRequest(int index, xpc::ComPtr<IXpcomJsonRequest> request,
                             std::shared_ptr<PageState> state)
    : index_(index),
      state_(state),
      request_(std::move(request)),
      callback_(new ScriptCallback(*this, std::move(state))) {}

bool ScriptRequest::mayCall(const char16_t* method) {
    return allowed(request_.get(), *state_, "method",
                   [&](nsISecurityCheckedComponent* c, char** a) {
                       return c->CanCallMethod(NS_GET_IID(IXpcomJsonRequest), method, a);
                   });
}

ScriptRequest::~ScriptRequest() {
    // The proxy may keep the callback alive after this request, so it is told to ignore later
    // replies; the cast holds because callback_ is the ScriptCallback made in the constructor.
    static_cast<ScriptCallback*>(callback_.get())->detach();
}

std::string ScriptRequest::send(const std::string& message, const std::string& payload,
                                bool withCallback) {
    nsAString result;
    // Without a callback the component gets null, and this send records no reply.
    request_->Send(xpc::utf8ToUtf16(message), withCallback ? callback_.get() : nullptr,
                   xpc::utf8ToUtf16(payload), result);
    return xpc::utf16ToUtf8(result);
}

class PageScriptHost::Handler final : public xpc::Implements<kvIPageHandler> {
public:
    explicit Handler(std::shared_ptr<PageState> state) : state_(std::move(state)) {}

    void LoadPage(const std::string& address, const std::string& bridgeName) override {
        PageState& state = *state_;
        // An exact address match wins over the default script.
        auto found = state.scripts.find(address);
        const PageScriptFactory& factory =
            found != state.scripts.end() ? found->second : state.defaultScript;
        // Without a factory no page or script is made, but the load is still recorded so that
        // waitForLoad sees it.
        if (factory) {
            state.page = std::make_unique<Page>(address, bridgeName, state_);
            // The page exists before the script is made, so onLoad can create requests at once.
            state.script = factory();
            if (state.script) state.script->onLoad(*state.page);
        }
        state.loaded(address);
    }
    // onUnload runs before script and page go; resetting the page destroys its requests, and their
    // destructors detach the callbacks.
    void UnloadPage() override {
        if (state_->script && state_->page) state_->script->onUnload(*state_->page);
        state_->script.reset();
        state_->page.reset();
    }

private:
    std::shared_ptr<PageState> state_;
};

PageScriptHost::PageScriptHost() : state_(std::make_shared<PageState>()) {
    // The handler shares the state, so the state lives as long as anything holds the handler.
    handler_ = xpc::ComPtr<Handler>(new Handler(state_));
}

PageScriptHost::~PageScriptHost() {
    // Drops this host's handler from the loader before the host goes.
    uninstall();
}

void PageScriptHost::registerScript(const std::string& address, PageScriptFactory factory) {
    // Registering an address again replaces its earlier factory.
    state_->scripts[address] = std::move(factory);
}

void PageScriptHost::setDefaultScript(PageScriptFactory factory) {
    state_->defaultScript = std::move(factory);
}

bool PageScriptHost::install() {
    xpc::ComPtr<kvIPageLoader> loader;
    xpc::ComPtr<nsIProxyObjectManager> proxies;
    xpc::ComPtr<kvIProxyStubRegistrar> stubs;
    // Any missing service or interface makes install fail before anything is registered; the main
    // thread fetched here is what onEngineThread compares against.
    if (NS_FAILED(xpc::getService(xre::kPageLoaderContractId, loader)) ||
        NS_FAILED(xpc::getService(xre::kMainThreadContractId, state_->mainThread)) ||
        NS_FAILED(xpc::getService(NS_XPCOMPROXY_CONTRACTID, proxies)) ||
        NS_FAILED(xpc::queryInterface(proxies.get(), stubs)))
        return false;
    // The stub maker is registered before the handler is set, so callbacks of the very first page
    // can already be proxied.
    stubs->RegisterProxyStub(NS_GET_IID(IXpcomJsonRequestCallback), createCallbackProxy);
    return NS_SUCCEEDED(loader->SetPageHandler(handler_.get()));
}

void PageScriptHost::uninstall() {
    xpc::ComPtr<kvIPageLoader> loader;
    // Without a page loader service nothing is done.
    if (NS_FAILED(xpc::getService(xre::kPageLoaderContractId, loader))) return;
    loader->Stop();
    loader->SetPageHandler(nullptr);
}

std::vector<Reply> PageScriptHost::replies() const {
    return state_->replies();
}

std::vector<std::string> PageScriptHost::loadedPages() const {
    return state_->loads();
}

std::vector<std::string> PageScriptHost::errors() const {
    return state_->errors();
}

bool PageScriptHost::waitForReplies(size_t count, std::chrono::milliseconds timeout) const {
    return state_->waitUntil(
        timeout, [count](const std::vector<Reply>& replies, const std::vector<std::string>&) {
            // For count 0 the predicate holds at once and the wait returns true without blocking.
            return replies.size() >= count;
        });
}

bool PageScriptHost::waitForLoad(const std::string& address,
                                 std::chrono::milliseconds timeout) const {
    return state_->waitUntil(
        timeout, [&address](const std::vector<Reply>&, const std::vector<std::string>& loads) {
            // Any recorded load of the address counts, including one from before the wait began.
            for (const std::string& loaded : loads)
                if (loaded == address) return true;
            return false;
        });
}

}  // namespace xre::page
