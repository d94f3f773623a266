/*
 * Hands out proxies by looking up a stub factory registered for each interface ID and calling it.
 * RegisterProxyStub fills that mutex-guarded table and GetProxyForObject reads it.
 */
#include "platform/browser/runtime/proxy_manager.h"

namespace xre {

nsresult ProxyObjectManager::QueryInterface(const nsIID& iid, void** result) {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    // nsISupports is answered through the nsIProxyObjectManager base, because the two interface
    // bases make a plain conversion ambiguous.
    if (answerInterface<nsIProxyObjectManager>(this, iid, result) ||
        answerInterface<kvIProxyStubRegistrar>(this, iid, result) ||
        answerInterface<nsISupports>(static_cast<nsIProxyObjectManager*>(this), iid, result))
        return NS_OK;
    *result = nullptr;
    return NS_ERROR_NO_INTERFACE;
}

nsresult ProxyObjectManager::GetProxyForObject(nsIEventTarget* target, const nsIID& iid,
                                               nsISupports* object, int32_t proxyType,
                                               void** result) {
    if (result == nullptr || object == nullptr || target == nullptr) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    if (proxyType != NS_PROXY_SYNC && proxyType != NS_PROXY_ASYNC) return NS_ERROR_INVALID_ARG;
    // NS_PROXY_TO_MAIN_THREAD is a sentinel pointer, not an object; it is swapped for the main
    // thread given at construction.
    if (target == NS_PROXY_TO_MAIN_THREAD) target = mainThread_.get();
    kvProxyStubFactory factory = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = stubs_.find(iid);
        if (found != stubs_.end()) factory = found->second;
    }
    if (factory == nullptr) return NS_ERROR_NO_INTERFACE;
    // The factory runs after the lock is released, so a factory that itself registers stubs does
    // not deadlock on the non-recursive mutex.
    return factory(object, target, proxyType, result);
}

nsresult ProxyObjectManager::RegisterProxyStub(const nsIID& iid, kvProxyStubFactory factory) {
    if (factory == nullptr) return NS_ERROR_NULL_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    stubs_[iid] = factory;
    return NS_OK;
}

}  // namespace xre
