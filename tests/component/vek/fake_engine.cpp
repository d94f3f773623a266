/*
 * Gives the component a hand-driven engine to run against. ManualThread keeps dispatched calls in
 * a locked queue and runs them only when pump is called, so a test decides when main-thread work
 * happens. Services is one reference-counted object that acts as component manager, service
 * manager and proxy manager: it has no factories, answers the proxy contract with itself, and
 * wraps IXpcomJsonRequestCallback objects in asynchronous proxies that queue onto the
 * ManualThread. FakeEngine builds the thread before the services, installs them through
 * NS_InitComponentGlue, and pumps leftover calls before uninstalling. RecordingCallback and
 * CapturingSink record what the component hands back.
 */
#include "tests/component/vek/fake_engine.h"

#include "platform/browser/glue/proxy_stub.h"
#include "platform/browser/glue/strings.h"
#include "platform/browser/glue/xpcom_glue.h"
#include "platform/browser/xpcom/ns_contracts.h"

namespace kvtest {

// Takes one call at a time under the lock and runs it with the lock released, so a call may
// dispatch more work without deadlocking, and this same loop then runs that work too. For example,
// a call that queues two others makes pump return 3. It returns only once it finds the queue
// empty.
int ManualThread::pump() {
    int ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (tasks_.empty()) return ran;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        ++ran;
    }
}

size_t ManualThread::pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
}

nsresult ManualThread::Dispatch(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    return NS_OK;
}

// Runs the call at once on the caller's thread, whichever that is, and never touches the queue.
nsresult ManualThread::DispatchSync(std::function<void()> task) {
    task();
    return NS_OK;
}

// owner_ is the thread that constructed this object, which is the thread that built the
// FakeEngine.
nsresult ManualThread::IsOnCurrentThread(bool* onThread) {
    *onThread = std::this_thread::get_id() == owner_;
    return NS_OK;
}

namespace {

// An asynchronous proxy: each OnResponse is handed to the target event target rather than run by
// the caller.
class CallbackProxy final : public xpc::ProxyStubBase<IXpcomJsonRequestCallback> {
public:
    CallbackProxy(IXpcomJsonRequestCallback* real, nsIEventTarget* target)
        : ProxyStubBase(real, target, NS_PROXY_ASYNC) {}
    nsresult OnResponse(const int32_t* value) override {
        // The caller's pointer may not outlive the queued call, so the lambda carries its own copy
        // of the value.
        const int32_t copy = *value;
        return forward([copy](IXpcomJsonRequestCallback* real) { return real->OnResponse(&copy); });
    }
};

}  // namespace

class FakeEngine::Services final : public nsIComponentManager,
                                   public nsIServiceManager,
                                   public nsIProxyObjectManager {
public:
    explicit Services(ManualThread* mainThread) : mainThread_(mainThread) {}

    nsresult QueryInterface(const nsIID& iid, void** result) override {
        nsISupports* found = nullptr;
        // A query for nsISupports gives the nsIComponentManager base, so base-identity queries
        // always yield the same pointer.
        if (iid == NS_GET_IID(nsIComponentManager) || iid == NS_GET_IID(nsISupports))
            found = static_cast<nsIComponentManager*>(this);
        else if (iid == NS_GET_IID(nsIServiceManager))
            found = static_cast<nsIServiceManager*>(this);
        else if (iid == NS_GET_IID(nsIProxyObjectManager))
            found = static_cast<nsIProxyObjectManager*>(this);
        *result = found;
        // An unknown iid leaves *result null and returns NS_ERROR_NO_INTERFACE.
        if (found == nullptr) return NS_ERROR_NO_INTERFACE;
        found->AddRef();
        return NS_OK;
    }
    nsrefcnt AddRef() override { return ++refs_; }
    // refs_ starts at zero, and the object deletes itself when the count returns to zero. The
    // private destructor forces every deletion through this path.
    nsrefcnt Release() override {
        const nsrefcnt left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // No factory is registered, so every class-object, instance and by-CID service lookup fails
    // with a null result.
    nsresult GetClassObject(const nsCID&, const nsIID&, void** result) override {
        *result = nullptr;
        return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    nsresult GetClassObjectByContractID(const char*, const nsIID&, void** result) override {
        *result = nullptr;
        return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    nsresult CreateInstance(const nsCID&, nsISupports*, const nsIID&, void** result) override {
        *result = nullptr;
        return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    nsresult CreateInstanceByContractID(const char*, nsISupports*, const nsIID&,
                                        void** result) override {
        *result = nullptr;
        return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    nsresult GetService(const nsCID&, const nsIID&, void** result) override {
        *result = nullptr;
        return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    nsresult GetServiceByContractID(const char* contractId, const nsIID& iid,
                                    void** result) override {
        // Only the proxy manager contract is known, and it answers with this same object.
        // contractId must not be null, since it is turned into a std::string.
        if (std::string(contractId) == NS_XPCOMPROXY_CONTRACTID) return QueryInterface(iid, result);
        *result = nullptr;
        return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    nsresult GetProxyForObject(nsIEventTarget* target, const nsIID& iid, nsISupports* object,
                               int32_t proxyType, void** result) override {
        *result = nullptr;
        // Refuses unless every condition holds: proxies are enabled, the target is the main-thread
        // marker, the call is asynchronous, the iid is the callback interface, and object is
        // non-null.
        if (fail || target != NS_PROXY_TO_MAIN_THREAD || proxyType != NS_PROXY_ASYNC ||
            iid != NS_GET_IID(IXpcomJsonRequestCallback) || object == nullptr)
            return NS_ERROR_FAILURE;
        xpc::ComPtr<IXpcomJsonRequestCallback> real;
        xpc::queryInterface(object, real);
        ++made;
        // The proxy forwards to mainThread_, so its calls wait for pump. QueryInterface supplies
        // the reference that is handed back to the caller.
        return (new CallbackProxy(real.get(), mainThread_))->QueryInterface(iid, result);
    }

    // These are atomic because the test thread sets fail and reads made while the component may
    // make proxies from other threads.
    std::atomic<bool> fail{false};
    std::atomic<int> made{0};

private:
    ~Services() = default;
    ManualThread* mainThread_;
    std::atomic<nsrefcnt> refs_{0};
};

// mainThread_ is declared before services_, so it exists when Services keeps its raw pointer.
FakeEngine::FakeEngine()
    : mainThread_(new ManualThread), services_(new Services(mainThread_.get())) {
    NS_InitComponentGlue(services_.get());
}

FakeEngine::~FakeEngine() {
    // Queued callbacks run while the glue still points at these services; only afterwards is the
    // runtime uninstalled.
    mainThread_->pump();
    NS_InitComponentGlue(nullptr);
}

void FakeEngine::failProxies(bool fail) {
    services_->fail = fail;
}

int FakeEngine::proxiesMade() const {
    return services_->made;
}

// Reads the request's strings at the moment of each call. With autoReady_ it calls ReadyForMore,
// letting the request hand out its next queued reply.
nsresult RecordingCallback::OnResponse(const int32_t* value) {
    nsAString message;
    nsAString text;
    request_->GetResponseMsg(message);
    request_->GetResponseText(text);
    calls.push_back({xpc::utf16ToUtf8(message), xpc::utf16ToUtf8(text), *value});
    if (autoReady_) request_->ReadyForMore();
    return NS_OK;
}

// The level is ignored. The lock is needed because the component logs from several threads.
void CapturingSink::write(int, const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text);
}

// Returns a copy, so callers can iterate over it without holding the lock.
std::vector<std::string> CapturingSink::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool CapturingSink::contains(const std::string& piece) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : lines_)
        if (line.find(piece) != std::string::npos) return true;
    return false;
}

}  // namespace kvtest
