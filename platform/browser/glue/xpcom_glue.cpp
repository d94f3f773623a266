/*
 * Keeps one glue state behind a mutex and routes each runtime call through the function table
 * bound by XPCOMGlueStartup or, failing that, through the manager given to NS_InitComponentGlue.
 * Each forwarder copies the function pointer under the lock and calls it only after unlocking.
 */
#include "platform/browser/glue/xpcom_glue.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/browser/xpcom/frozen_functions.h"

namespace {

struct GlueState {
    std::mutex mutex;
    void* library = nullptr;
    XPCOMFunctions functions{};
    bool bound = false;
    nsIComponentManager* componentManager = nullptr;  // borrowed, components only
};

GlueState& glue() {
    // A function-local static is built on first use, and C++11 makes that construction
    // thread-safe.
    static GlueState state;
    return state;
}

}  // namespace

nsresult XPCOMGlueStartup(const char* xpcomPath) {
    if (xpcomPath == nullptr) return NS_ERROR_NULL_POINTER;
    GlueState& state = glue();
    std::lock_guard<std::mutex> lock(state.mutex);
    // A second startup while bound keeps the first library and ignores the new path.
    if (state.bound) return NS_OK;
    void* library = dlopen(xpcomPath, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return NS_ERROR_FILE_NOT_FOUND;
    auto getFunctions =
        reinterpret_cast<GetFrozenFunctionsFunc>(dlsym(library, "NS_GetFrozenFunctions"));
    XPCOMFunctions functions{};
    // The table carries the version and size the caller expects before the library fills it.
    functions.version = kXpcomFunctionsVersion;
    functions.size = sizeof functions;
    if (getFunctions == nullptr || NS_FAILED(getFunctions(&functions, xpcomPath))) {
        // On failure the library is closed again and the state is untouched, so startup can be
        // retried.
        dlclose(library);
        return NS_ERROR_FAILURE;
    }
    state.library = library;
    state.functions = functions;
    state.bound = true;
    return NS_OK;
}

nsresult XPCOMGlueShutdown() {
    GlueState& state = glue();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.bound) return NS_OK;
    state.bound = false;
    // The table is cleared before the library is unloaded, so no pointer into the closed library
    // is left behind.
    state.functions = XPCOMFunctions{};
    dlclose(state.library);
    state.library = nullptr;
    return NS_OK;
}

void NS_InitComponentGlue(nsIComponentManager* compMgr) {
    GlueState& state = glue();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.componentManager = compMgr;
}

nsresult NS_GetComponentManager(nsIComponentManager** result) {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    GlueState& state = glue();
    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.bound) {
        auto get = state.functions.getComponentManager;
        // Unlocked before the call, so a call that reaches the glue again does not block on this
        // non-recursive mutex.
        lock.unlock();
        return get(result);
    }
    if (state.componentManager != nullptr) {
        // The caller gets its own reference to the borrowed manager.
        state.componentManager->AddRef();
        *result = state.componentManager;
        return NS_OK;
    }
    return NS_ERROR_NOT_INITIALIZED;
}

nsresult NS_GetServiceManager(nsIServiceManager** result) {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    GlueState& state = glue();
    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.bound) {
        auto get = state.functions.getServiceManager;
        lock.unlock();
        return get(result);
    }
    // Asks the borrowed manager for its service-manager interface; QueryInterface adds the
    // caller's reference when it succeeds.
    if (state.componentManager != nullptr)
        return state.componentManager->QueryInterface(NS_GET_IID(nsIServiceManager),
                                                      reinterpret_cast<void**>(result));
    return NS_ERROR_NOT_INITIALIZED;
}

nsresult NS_NewNativeLocalFile(const nsACString& path, bool followLinks, nsIFile** result) {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    GlueState& state = glue();
    std::unique_lock<std::mutex> lock(state.mutex);
    // Only the bound runtime can make files, so a component library on its own gets
    // NS_ERROR_NOT_INITIALIZED.
    if (!state.bound) return NS_ERROR_NOT_INITIALIZED;
    auto make = state.functions.newNativeLocalFile;
    lock.unlock();
    return make(path.c_str(), followLinks, result);
}

nsresult NS_NewProfileDirServiceProvider(bool notifyObservers,
                                         nsIProfileDirServiceProvider** result) {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    GlueState& state = glue();
    std::unique_lock<std::mutex> lock(state.mutex);
    if (!state.bound) return NS_ERROR_NOT_INITIALIZED;
    auto make = state.functions.newProfileDirServiceProvider;
    lock.unlock();
    return make(notifyObservers, result);
}
