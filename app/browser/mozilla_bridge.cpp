/*
 * Starts the browser engine in numbered steps through a BrowserRuntimeApi; the one-argument
 * overload passes the native runtime, and a test can pass a fake. Each step logs and returns 0
 * when it fails. Once "xul.dll" is loaded, failures go through the fail lambda. It releases the
 * engine objects, ends the embedding only if it was started, and unloads the library. A full
 * success stores the terminate entry in a file-level pointer. termMozillaBridge takes that pointer
 * and clears it, so the embedding is ended at most once.
 */
#include "app/browser/mozilla_bridge.h"

#include "app/browser/xre_environment.h"
#include "platform/browser/glue/com_ptr.h"
#include "platform/browser/glue/native_names.h"
#include "platform/browser/xpcom/frozen_functions.h"
#include "platform/browser/xpcom/ns_contracts.h"
#include "platform/win/last_error.h"
#include "utl/log/syslog.h"

namespace kvbrowser {
namespace {

constexpr const char* kFn = "initMozillaBridge";

// What a successful start leaves for the shutdown: the entry that ends the
// embedding, null when there is nothing to end.
XRE_TermEmbeddingType gTermEmbedding = nullptr;

bool fitsPathBuffer(const std::string& path) {
    // For example, a path of 259 characters passes, and one of 260 is logged and refused.
    if (path.size() <= kMaxPathLength) return true;
    utl::syslog(utl::kLogErr, "%s: path too long (%u characters, at most %u): \"%s\"", kFn,
                static_cast<unsigned>(path.size()), static_cast<unsigned>(kMaxPathLength),
                path.c_str());
    return false;
}

// The folder of a path: everything before its last separator.
bool folderOf(const std::string& path, std::string& folder) {
    const size_t last = path.find_last_of("/\\");
    // Both slash kinds count as separators. "C:/a/b.dll" gives "C:/a", while a bare file name has
    // no folder and fails.
    if (last == std::string::npos) return false;
    folder = path.substr(0, last);
    return true;
}

// Gives the engine its profile folder: "KivoroWorks" in the engine's
// application-registry folder. Any failure leaves the default profile.
void setupProfileDir(BrowserRuntimeApi& runtime) {
    xpc::ComPtr<nsIProperties> directories;
    xpc::ComPtr<nsIFile> profile;
    xpc::ComPtr<nsIProfileDirServiceProvider> provider;
    // The checks short-circuit from left to right, so each call runs only after the earlier ones
    // have filled their pointers. The first failure returns and leaves the engine's default
    // profile in place.
    if (NS_FAILED(runtime.getService(NS_DIRECTORY_SERVICE_CONTRACTID, NS_GET_IID(nsIProperties),
                                     directories.receiveVoid())) ||
        NS_FAILED(
            directories->Get(xre::kAppRegistryDir, NS_GET_IID(nsIFile), profile.receiveVoid())) ||
        NS_FAILED(profile->AppendNative("KivoroWorks")) ||
        NS_FAILED(runtime.newProfileDirServiceProvider(provider.receive())) ||
        NS_FAILED(provider->Register()))
        return;
    provider->SetProfileDir(profile.get());
}

}  // namespace

int initMozillaBridge(I_BackEndBridge* backEnd) {
    return initMozillaBridge(nativeBrowserRuntime(), backEnd);
}

int initMozillaBridge(BrowserRuntimeApi& runtime, I_BackEndBridge* backEnd) {
    // Cleared first, so only a start that reaches the end leaves a terminate entry behind.
    gTermEmbedding = nullptr;

    // 1. The runtime's "xpcom.dll".
    const std::string xpcomPath = getXreDirectory() + "/" + xre::nativeLibraryName("xpcom.dll");
    if (!fitsPathBuffer(xpcomPath)) return 0;
    std::string runtimeDir;
    if (!folderOf(xpcomPath, runtimeDir)) {
        utl::syslog(utl::kLogErr, "%s: no slashes found in \"%s\"", kFn, xpcomPath.c_str());
        return 0;
    }

    // 2. The glue.
    nsresult rv = runtime.glueStartup(xpcomPath);
    if (NS_FAILED(rv)) {
        utl::syslog(utl::kLogErr, "%s: XPCOMGlueStartup failed (0x%08X)", kFn, rv);
        return 0;
    }

    // 3. "xul.dll" beside it.
    const std::string xulPath = runtimeDir + "/" + xre::nativeLibraryName("xul.dll");
    if (!fitsPathBuffer(xulPath)) return 0;
    void* xul = runtime.loadLibrary(xulPath);
    if (xul == nullptr) {
        // loadLibrary sets the last error on failure, and this log line reads it straight away.
        utl::syslog(utl::kLogErr, "%s: LoadLibraryExA(%s) failed (%d) -- %M", kFn, xulPath.c_str(),
                    static_cast<int>(win::GetLastError()));
        return 0;
    }

    // Objects of the runtime go before its library does; a running
    // embedding ends before that.
    xpc::ComPtr<nsIFile> runtimeDirFile;
    xpc::ComPtr<nsIFile> appDirFile;
    xpc::ComPtr<nsIComponentManager> components;
    xpc::ComPtr<IBackEndBridge> bridge;
    XRE_TermEmbeddingType term = nullptr;
    // The pointers are reset inside the lambda because the library is freed there, before their
    // destructors would run at scope exit. It returns 0 so each step can write return fail(...).
    // Pass true only after init has succeeded, since term must not run for an embedding that never
    // started.
    auto fail = [&](bool embeddingRuns) {
        bridge.reset();
        components.reset();
        appDirFile.reset();
        runtimeDirFile.reset();
        if (embeddingRuns) term();
        runtime.freeLibrary(xul);
        return 0;
    };

    // 4. Its entry points.
    auto init =
        reinterpret_cast<XRE_InitEmbeddingType>(runtime.getProcAddress(xul, "XRE_InitEmbedding"));
    if (init == nullptr) {
        utl::syslog(utl::kLogErr, "%s: GetProcAddress(XRE_InitEmbeddeding) failed (%d) -- %M", kFn,
                    static_cast<int>(win::GetLastError()));
        return fail(false);
    }
    // term is looked up before init runs, so once the embedding starts there is always an entry to
    // end it with.
    term =
        reinterpret_cast<XRE_TermEmbeddingType>(runtime.getProcAddress(xul, "XRE_TermEmbedding"));
    if (term == nullptr) {
        utl::syslog(utl::kLogErr, "%s: GetProcAddress(XRE_TermEmbeddeding) failed (%d) -- %M", kFn,
                    static_cast<int>(win::GetLastError()));
        return fail(false);
    }

    // 5. The runtime folder as a file object.
    rv = runtime.newNativeLocalFile(runtimeDir, runtimeDirFile.receive());
    if (NS_FAILED(rv)) {
        utl::syslog(utl::kLogErr, "%s: NS_NewNativeLocalFile(%s) failed (0x%08X)", kFn,
                    runtimeDir.c_str(), rv);
        return fail(false);
    }

    // 6. The program's folder.
    const std::string programPath = runtime.programPath();
    std::string appDir;
    if (!folderOf(programPath, appDir)) {
        utl::syslog(utl::kLogErr, "%s: GetModuleFileName failed (%d) -- %M", kFn,
                    static_cast<int>(win::GetLastError()));
        return fail(false);
    }
    // The check is on the whole program path, not its folder. A 250-character folder plus a
    // 12-character file name is refused, even though the folder alone would fit.
    if (!fitsPathBuffer(programPath)) {
        return fail(false);
    }
    rv = runtime.newNativeLocalFile(appDir, appDirFile.receive());
    if (NS_FAILED(rv)) {
        utl::syslog(utl::kLogErr, "%s: NS_NewNativeLocalFile(%s) failed (0x%08X)", kFn,
                    appDir.c_str(), rv);
        return fail(false);
    }

    // 7. The embedding.
    rv = init(runtimeDirFile.get(), appDirFile.get(), nullptr, nullptr, 0);
    if (NS_FAILED(rv)) {
        utl::syslog(utl::kLogErr, "%s: XRE_InitEmbedding failed (0x%08X)", kFn, rv);
        return fail(false);
    }
    // The embedding runs from here on: every failure ends it first.

    // 8. The profile folder.
    setupProfileDir(runtime);

    // 9. The component manager.
    rv = runtime.getComponentManager(components.receive());
    if (NS_FAILED(rv)) {
        utl::syslog(utl::kLogErr, "%s: NS_GetComponentManager failed (0x%08X)", kFn, rv);
        return fail(true);
    }

    // 10. The browser component's back-end bridge.
    rv = components->CreateInstanceByContractID(vek::kBackEndBridgeContractId, nullptr,
                                                NS_GET_IID(IBackEndBridge), bridge.receiveVoid());
    // A success code with a null result also counts as a failure.
    if (NS_FAILED(rv) || !bridge) {
        utl::syslog(utl::kLogErr, "%s: error creating back end bridge", kFn);
        return fail(true);
    }

    // 11. The program's back end.
    utl::syslog(utl::kLogDebug, "%s: created back end bridge", kFn);
    // backEnd is passed on exactly as given, null included.
    bridge->setBackEnd(backEnd);
    utl::syslog(utl::kLogDebug, "%s: browser initialized", kFn);

    // This is set only here, after every step has succeeded.
    gTermEmbedding = term;
    return 1;
}

void termMozillaBridge() {
    // The pointer is taken and cleared before the call, so a second call, or a call after a failed
    // start, does nothing.
    const XRE_TermEmbeddingType term = gTermEmbedding;
    gTermEmbedding = nullptr;
    if (term != nullptr) term();
}

}  // namespace kvbrowser
