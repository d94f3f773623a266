// The runtime's library ("xul.dll", libxul.so): starting and ending the
// embedding, and the functions that the glue binds through "xpcom.dll".
//
// One embedding per process at a time. XRE_InitEmbedding and
// XRE_TermEmbedding are called by the program's main thread; the bound
// functions from any thread, under gMutex. When KV_PAGE_CONSOLE names a
// socket path, each embedding runs the page console from start to end.
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <new>

#include "platform/browser/console/page_console.h"
#include "platform/browser/glue/com_ptr.h"
#include "platform/browser/glue/native_names.h"
#include "platform/browser/glue/xpcom_glue.h"
#include "platform/browser/runtime/component_manager.h"
#include "platform/browser/runtime/directory_service.h"
#include "platform/browser/runtime/engine_thread.h"
#include "platform/browser/runtime/local_file.h"
#include "platform/browser/runtime/page_loader.h"
#include "platform/browser/runtime/prefs.h"
#include "platform/browser/runtime/proxy_manager.h"
#include "platform/browser/xpcom/frozen_functions.h"
#include "platform/browser/xpcom/ns_contracts.h"

// extern "C" keeps the names unmangled and default visibility exports them, so they can be looked
// up by name in the loaded library.
#define XRE_EXPORT extern "C" __attribute__((visibility("default")))

namespace xre {
namespace {

constexpr nsCID kPrefServiceCid = {
    0x1E3A7C10, 0x5B2D, 0x4F61, {0x9A, 0x11, 0x27, 0x3C, 0x4D, 0x5E, 0x60, 0x01}};
constexpr nsCID kDirectoryServiceCid = {
    0x1E3A7C10, 0x5B2D, 0x4F61, {0x9A, 0x11, 0x27, 0x3C, 0x4D, 0x5E, 0x60, 0x02}};
constexpr nsCID kProxyObjectManagerCid = {
    0x1E3A7C10, 0x5B2D, 0x4F61, {0x9A, 0x11, 0x27, 0x3C, 0x4D, 0x5E, 0x60, 0x03}};
constexpr nsCID kMainThreadCid = {
    0x1E3A7C10, 0x5B2D, 0x4F61, {0x9A, 0x11, 0x27, 0x3C, 0x4D, 0x5E, 0x60, 0x04}};
constexpr nsCID kPageLoaderCid = {
    0x1E3A7C10, 0x5B2D, 0x4F61, {0x9A, 0x11, 0x27, 0x3C, 0x4D, 0x5E, 0x60, 0x05}};

struct Runtime {
    xpc::ComPtr<EngineThread> mainThread;
    xpc::ComPtr<ComponentManager> components;
    xpc::ComPtr<DirectoryService> directories;
    xpc::ComPtr<PageLoader> pageLoader;
    std::unique_ptr<console::PageConsole> console;  // when KV_PAGE_CONSOLE asks for one
};

// Guards only the gRuntime pointer; the Runtime's members are used outside this lock.
std::mutex gMutex;
Runtime* gRuntime = nullptr;  // guarded by gMutex

// stat follows symbolic links, so a link to a folder counts; a missing path gives false.
bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

nsresult getComponentManager(nsIComponentManager** result) {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    std::lock_guard<std::mutex> lock(gMutex);
    // The reference is taken while the lock is held, so the manager outlives XRE_TermEmbedding's
    // delete until the caller releases it.
    if (gRuntime == nullptr) return NS_ERROR_NOT_INITIALIZED;
    nsIComponentManager* manager = gRuntime->components.get();
    manager->AddRef();
    *result = manager;
    return NS_OK;
}

nsresult getServiceManager(nsIServiceManager** result) {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    std::lock_guard<std::mutex> lock(gMutex);
    if (gRuntime == nullptr) return NS_ERROR_NOT_INITIALIZED;
    // Returns the same object as getComponentManager, seen through its service-manager base.
    nsIServiceManager* manager = gRuntime->components.get();
    manager->AddRef();
    *result = manager;
    return NS_OK;
}

// The flag is ignored; the path must be absolute or LocalFile::create rejects it.
nsresult newNativeLocalFile(const char* path, bool, nsIFile** result) {
    if (path == nullptr) return NS_ERROR_NULL_POINTER;
    return LocalFile::create(path, result);
}

nsresult newProfileDirServiceProvider(bool, nsIProfileDirServiceProvider** result) {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    std::lock_guard<std::mutex> lock(gMutex);
    if (gRuntime == nullptr) return NS_ERROR_NOT_INITIALIZED;
    // The provider is bound to the directory service but not registered; the caller's Register
    // adds it. The caller receives the one reference taken here.
    auto* provider = new (std::nothrow) ProfileDirProvider(gRuntime->directories.get());
    if (provider == nullptr) return NS_ERROR_OUT_OF_MEMORY;
    provider->AddRef();
    *result = provider;
    return NS_OK;
}

}  // namespace
}  // namespace xre

XRE_EXPORT nsresult XRE_GetFrozenFunctions(XPCOMFunctions* functions, const char*) {
    if (functions == nullptr) return NS_ERROR_NULL_POINTER;
    // A table whose size is larger than this build's struct is accepted, since only the four
    // members below are written; a smaller one or another version is refused.
    if (functions->version != kXpcomFunctionsVersion || functions->size < sizeof(XPCOMFunctions))
        return NS_ERROR_INVALID_ARG;
    functions->getComponentManager = xre::getComponentManager;
    functions->getServiceManager = xre::getServiceManager;
    functions->newNativeLocalFile = xre::newNativeLocalFile;
    functions->newProfileDirServiceProvider = xre::newProfileDirServiceProvider;
    return NS_OK;
}

// The whole runtime is built before gMutex is taken, so a second call while an embedding is live
// builds everything, then discards it.
XRE_EXPORT nsresult XRE_InitEmbedding(nsIFile* libXulDirectory, nsIFile* appDirectory,
                                      nsIDirectoryServiceProvider* provider,
                                      const void* staticComponents, uint32_t componentCount) {
    using namespace xre;
    if (libXulDirectory == nullptr || appDirectory == nullptr) return NS_ERROR_NULL_POINTER;
    // Static component tables are not supported; both must be null and zero.
    if (staticComponents != nullptr || componentCount != 0) return NS_ERROR_INVALID_ARG;
    const std::string libDir = pathOf(libXulDirectory);
    const std::string appDir = pathOf(appDirectory);
    if (!isFolder(libDir) || !isFolder(appDir)) return NS_ERROR_FILE_NOT_FOUND;

    auto* runtime = new (std::nothrow) Runtime;
    if (runtime == nullptr) return NS_ERROR_OUT_OF_MEMORY;
    runtime->mainThread = xpc::ComPtr<EngineThread>(new EngineThread);
    runtime->components = xpc::ComPtr<ComponentManager>(new ComponentManager);
    runtime->directories = xpc::ComPtr<DirectoryService>(new DirectoryService);
    runtime->pageLoader = xpc::ComPtr<PageLoader>(new PageLoader(runtime->mainThread.get()));
    xpc::ComPtr<PrefService> prefs(new PrefService);
    xpc::ComPtr<ProxyObjectManager> proxies(new ProxyObjectManager(runtime->mainThread.get()));

    ComponentManager& components = *runtime->components.get();
    components.addService(kPrefServiceCid, kPrefServiceContractId,
                          static_cast<nsIPrefService*>(prefs.get()));
    components.addService(kDirectoryServiceCid, kDirectoryServiceContractId,
                          static_cast<nsIProperties*>(runtime->directories.get()));
    components.addService(kProxyObjectManagerCid, kProxyObjectManagerContractId,
                          static_cast<nsIProxyObjectManager*>(proxies.get()));
    components.addService(kMainThreadCid, kMainThreadContractId,
                          static_cast<nsIEventTarget*>(runtime->mainThread.get()));
    components.addService(kPageLoaderCid, kPageLoaderContractId,
                          static_cast<kvIPageLoader*>(runtime->pageLoader.get()));
    // Registered before any other provider, so providers added later, such as a
    // ProfileDirProvider, are asked before the embedder's.
    if (provider != nullptr) runtime->directories->registerProvider(provider);

    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (gRuntime != nullptr) {
            // Releases the services just registered before the unused runtime is deleted.
            components.shutdown();
            delete runtime;
            return NS_ERROR_ALREADY_INITIALIZED;
        }
        gRuntime = runtime;
    }
    // The thread starts only after gRuntime is published, so component modules loaded next can
    // dispatch to it and reach the bound functions. If the lib and app folders are the same path,
    // their components folder is loaded only once. The count returned by loadFolder is not used.
    runtime->mainThread->start();
    components.loadFolder(libDir + "/" + kComponentsFolder);
    if (appDir != libDir) components.loadFolder(appDir + "/" + kComponentsFolder);
    // The console reaches the engine's services as a component does, and
    // is the page handler before the program can load its first page.
    NS_InitComponentGlue(&components);
    runtime->console = console::PageConsole::startFromEnvironment();
    return NS_OK;
}

XRE_EXPORT void XRE_TermEmbedding() {
    using namespace xre;
    // gRuntime is read but left set, so the bound functions keep answering while the console and
    // the page loader wind down.
    Runtime* runtime = nullptr;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        runtime = gRuntime;
    }
    if (runtime == nullptr) return;
    // The console goes first, with the page it shows; then any other page,
    // on the engine's thread, then whatever it left queued; only then may
    // the components' libraries go.
    runtime->console.reset();
    runtime->pageLoader->Stop();
    // With no handler, the LoadURI tasks still queued find nothing to call while stop drains them.
    runtime->pageLoader->SetPageHandler(nullptr);
    runtime->mainThread->stop();
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // From here on the bound functions report NS_ERROR_NOT_INITIALIZED.
        gRuntime = nullptr;
    }
    // Providers are released before the component libraries unload, since a provider may come from
    // one of them.
    runtime->directories->clearProviders();
    runtime->components->shutdown();
    NS_InitComponentGlue(nullptr);
    delete runtime;
}
