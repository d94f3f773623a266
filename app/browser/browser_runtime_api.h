#pragma once
// The calls that starting the browser engine makes into the runtime and
// the system, behind one interface so tests can put a recording fake in
// their place. nativeBrowserRuntime() makes the real calls: the glue, the
// dynamic loader and the program's own path.
//
// Threads: the main thread, at start-up and shutdown.
#include <string>

#include "platform/browser/xpcom/ns_interfaces.h"

namespace kvbrowser {

class BrowserRuntimeApi {
public:
    virtual ~BrowserRuntimeApi() = default;

    // XPCOMGlueStartup with the full path of "xpcom.dll".
    virtual nsresult glueStartup(const std::string& xpcomPath) = 0;
    // Loads a library; null on failure with the last error set.
    virtual void* loadLibrary(const std::string& path) = 0;
    // An entry point; null on failure with the last error set.
    virtual void* getProcAddress(void* library, const char* name) = 0;
    virtual void freeLibrary(void* library) = 0;
    // The running program's full path; empty on failure (last error set).
    virtual std::string programPath() = 0;

    virtual nsresult newNativeLocalFile(const std::string& path, nsIFile** result) = 0;
    virtual nsresult getComponentManager(nsIComponentManager** result) = 0;
    virtual nsresult getService(const char* contractId, const nsIID& iid, void** result) = 0;
    virtual nsresult newProfileDirServiceProvider(nsIProfileDirServiceProvider** result) = 0;
};

BrowserRuntimeApi& nativeBrowserRuntime();

}  // namespace kvbrowser
