#pragma once
// The component registry: classes by CID and contract ID, the component
// libraries that provide them, and the services made from them.
//
// Component libraries are loaded from a folder (every "*.so", in name
// order): the manager calls each library's NSGetModule and lets the module
// register its classes. Services are created on first use and kept until
// shutdown().
//
// Threads: any; one mutex guards the tables and is never held while a
// module, factory or constructor runs. loadFolder and shutdown belong to
// the embedding's start and end.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/browser/glue/com_ptr.h"
#include "platform/browser/runtime/ref_counted.h"
#include "platform/browser/xpcom/ns_interfaces.h"

namespace xre {

class ComponentManager final : public nsIComponentManager,
                               public nsIComponentRegistrar,
                               public nsIServiceManager {
    XRE_DECL_REFCOUNTING
public:
    ComponentManager() = default;

    // Loads every component library of `folder`; a folder that does not
    // exist loads nothing. Returns how many libraries registered a module.
    int loadFolder(const std::string& folder);
    // Registers an object as the service of a CID and contract ID.
    void addService(const nsCID& cid, const char* contractId, nsISupports* service);
    // Releases the services, the factories and the modules, then unloads the
    // component libraries. Nothing may use a component afterwards.
    void shutdown();

    nsresult QueryInterface(const nsIID& iid, void** result) override;

    // nsIComponentManager
    nsresult GetClassObject(const nsCID& cid, const nsIID& iid, void** result) override;
    nsresult GetClassObjectByContractID(const char* contractId, const nsIID& iid,
                                        void** result) override;
    nsresult CreateInstance(const nsCID& cid, nsISupports* outer, const nsIID& iid,
                            void** result) override;
    nsresult CreateInstanceByContractID(const char* contractId, nsISupports* outer,
                                        const nsIID& iid, void** result) override;

    // nsIComponentRegistrar
    nsresult RegisterFactoryLocation(const nsCID& cid, const char* className,
                                     const char* contractId, nsIFile* location,
                                     const char* loaderStr, const char* type) override;
    nsresult RegisterFactory(const nsCID& cid, const char* className, const char* contractId,
                             nsIFactory* factory) override;
    nsresult IsContractIDRegistered(const char* contractId, bool* registered) override;

    // nsIServiceManager
    nsresult GetService(const nsCID& cid, const nsIID& iid, void** result) override;
    nsresult GetServiceByContractID(const char* contractId, const nsIID& iid,
                                    void** result) override;

private:
    ~ComponentManager() = default;

    struct ClassEntry {
        std::string description;
        std::string location;             // library path, or "" for a factory
        xpc::ComPtr<nsIFactory> factory;  // registered directly, or null
    };
    struct LoadedModule {
        std::string path;
        void* handle = nullptr;
        xpc::ComPtr<nsIModule> module;
    };

    bool findCid(const char* contractId, nsCID& cid);
    xpc::ComPtr<nsIModule> moduleAt(const std::string& path);

    std::mutex mutex_;
    std::map<nsCID, ClassEntry> classes_;                 // guarded by mutex_
    std::map<std::string, nsCID> contracts_;              // guarded by mutex_
    std::vector<LoadedModule> modules_;                   // guarded by mutex_
    std::map<nsCID, xpc::ComPtr<nsISupports>> services_;  // guarded by mutex_
};

}  // namespace xre
