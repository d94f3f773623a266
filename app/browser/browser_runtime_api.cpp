/*
 * Supplies the real calls behind BrowserRuntimeApi: the glue start, the dynamic loader and the
 * engine's factory functions. Loader failures are mapped onto last-error codes, so the start-up
 * can log them in one way. One instance is built on first use and handed out by reference.
 */
#include "app/browser/browser_runtime_api.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/browser/glue/xpcom_glue.h"
#include "platform/win/last_error.h"
#include "platform/win/system_info.h"

namespace kvbrowser {
namespace {

// The loader's failures as last errors that the log writer has texts for:
// a missing file, a file that is no library, an entry point not found.
win::DWORD loadError(const std::string& path) {
    struct stat info {};
    // A path that stat cannot see gives "file not found"; one that exists but would not load gives
    // "bad format". For example, an existing text file passed to loadLibrary yields
    // ERROR_BAD_FORMAT.
    return ::stat(path.c_str(), &info) != 0 ? win::ERROR_FILE_NOT_FOUND : win::ERROR_BAD_FORMAT;
}

class NativeBrowserRuntime final : public BrowserRuntimeApi {
public:
    nsresult glueStartup(const std::string& xpcomPath) override {
        return XPCOMGlueStartup(xpcomPath.c_str());
    }
    void* loadLibrary(const std::string& path) override {
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) win::SetLastError(loadError(path));
        return library;
    }
    void* getProcAddress(void* library, const char* name) override {
        void* entry = dlsym(library, name);
        // Any missing symbol is reported as ERROR_INVALID_FUNCTION, whatever the loader's own
        // reason.
        if (entry == nullptr) win::SetLastError(win::ERROR_INVALID_FUNCTION);
        return entry;
    }
    void freeLibrary(void* library) override { dlclose(library); }
    std::string programPath() override {
        char path[4096] = {};
        // A zero length from GetModuleFileNameA means failure; the empty string is what the caller
        // tests for.
        if (win::GetModuleFileNameA(nullptr, path, sizeof path) == 0) return std::string();
        return path;
    }
    nsresult newNativeLocalFile(const std::string& path, nsIFile** result) override {
        return NS_NewNativeLocalFile(path, false, result);
    }
    nsresult getComponentManager(nsIComponentManager** result) override {
        return NS_GetComponentManager(result);
    }
    nsresult getService(const char* contractId, const nsIID& iid, void** result) override {
        xpc::ComPtr<nsIServiceManager> services;
        const nsresult rv = NS_GetServiceManager(services.receive());
        if (NS_FAILED(rv)) {
            *result = nullptr;
            return rv;
        }
        return services->GetServiceByContractID(contractId, iid, result);
    }
    nsresult newProfileDirServiceProvider(nsIProfileDirServiceProvider** result) override {
        return NS_NewProfileDirServiceProvider(true, result);
    }
};

}  // namespace

BrowserRuntimeApi& nativeBrowserRuntime() {
    // A function-local static is built on the first call, and C++ makes that first construction
    // thread-safe.
    static NativeBrowserRuntime runtime;
    return runtime;
}

}  // namespace kvbrowser
