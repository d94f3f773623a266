/*
 * Brings the runtime up inside the test process and takes it down again. start binds the glue to
 * libxpcom, loads libxul with RTLD_LOCAL, resolves the init and term entry points and starts the
 * embedding with the runtime folder as both folders. stop undoes each step, and the destructor
 * calls stop.
 */
#include "tests/platform/browser/embedded_runtime.h"

#include <dlfcn.h>

#include "platform/browser/glue/com_ptr.h"
#include "platform/browser/glue/native_names.h"
#include "platform/browser/glue/xpcom_glue.h"

namespace kvtest {

EmbeddedRuntime::~EmbeddedRuntime() {
    stop();
}

std::string EmbeddedRuntime::folder() {
    return KV_XRE_DIR;
}

nsresult EmbeddedRuntime::start() {
    const std::string dir = folder();
    nsresult rv = XPCOMGlueStartup((dir + "/" + xre::nativeLibraryName("xpcom.dll")).c_str());
    if (NS_FAILED(rv)) return rv;
    xul_ = dlopen((dir + "/" + xre::nativeLibraryName("xul.dll")).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (xul_ == nullptr) return NS_ERROR_FILE_NOT_FOUND;
    auto init = reinterpret_cast<XRE_InitEmbeddingType>(dlsym(xul_, "XRE_InitEmbedding"));
    term_ = reinterpret_cast<XRE_TermEmbeddingType>(dlsym(xul_, "XRE_TermEmbedding"));
    if (init == nullptr || term_ == nullptr) return NS_ERROR_FAILURE;
    xpc::ComPtr<nsIFile> libDir;
    xpc::ComPtr<nsIFile> appDir;
    rv = NS_NewNativeLocalFile(dir, false, libDir.receive());
    if (NS_SUCCEEDED(rv)) rv = NS_NewNativeLocalFile(dir, false, appDir.receive());
    if (NS_SUCCEEDED(rv)) rv = init(libDir.get(), appDir.get(), nullptr, nullptr, 0);
    // running_ is set only when init succeeds, so stop calls term_ only for a started embedding. A
    // start that fails part way leaves xul_ open for stop to close.
    running_ = NS_SUCCEEDED(rv);
    return rv;
}

void EmbeddedRuntime::stop() {
    if (running_) term_();
    running_ = false;
    if (xul_ != nullptr) dlclose(xul_);
    xul_ = nullptr;
    XPCOMGlueShutdown();
}

}  // namespace kvtest
