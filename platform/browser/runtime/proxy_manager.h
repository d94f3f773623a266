#pragma once
// Proxies that run an object's calls on another thread. A proxy needs the
// stub of its interface, registered through kvIProxyStubRegistrar (what the
// interface's type library is to the real runtime).
//
// Threads: any; one mutex guards the stub table.
#include <map>
#include <mutex>

#include "platform/browser/glue/com_ptr.h"
#include "platform/browser/runtime/ref_counted.h"
#include "platform/browser/xpcom/ns_interfaces.h"

namespace xre {

class ProxyObjectManager final : public nsIProxyObjectManager, public kvIProxyStubRegistrar {
    XRE_DECL_REFCOUNTING
public:
    explicit ProxyObjectManager(nsIEventTarget* mainThread) : mainThread_(mainThread) {}

    nsresult QueryInterface(const nsIID& iid, void** result) override;
    nsresult GetProxyForObject(nsIEventTarget* target, const nsIID& iid, nsISupports* object,
                               int32_t proxyType, void** result) override;
    nsresult RegisterProxyStub(const nsIID& iid, kvProxyStubFactory factory) override;

private:
    ~ProxyObjectManager() = default;

    xpc::ComPtr<nsIEventTarget> mainThread_;
    std::mutex mutex_;
    std::map<nsIID, kvProxyStubFactory> stubs_;  // guarded by mutex_
};

}  // namespace xre
