/*
 * Turns a static nsModuleInfo table into an nsIModule. GetClassObject finds the first component
 * with the requested class ID and makes a new factory for it, and that factory's CreateInstance
 * calls the component's constructor. RegisterSelf registers the location of each component in
 * turn, using the registrar obtained from the component manager. The module and its factories keep
 * references to the table, not copies, so the table must outlive them.
 */
#include "platform/browser/glue/generic_module.h"

#include <new>

#include "platform/browser/glue/com_ptr.h"
#include "platform/browser/glue/implements.h"

namespace {

// One class's factory; the module makes a new one for each request.
class GenericFactory final : public xpc::Implements<nsIFactory> {
public:
    explicit GenericFactory(const nsModuleComponentInfo& info) : info_(info) {}

    nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
        if (result == nullptr) return NS_ERROR_NULL_POINTER;
        *result = nullptr;
        // A table entry without a constructor can still be registered, but it cannot create
        // instances.
        if (info_.constructor == nullptr) return NS_ERROR_FACTORY_NOT_REGISTERED;
        return info_.constructor(outer, iid, result);
    }
    nsresult LockFactory(bool) override { return NS_OK; }

private:
    const nsModuleComponentInfo& info_;
};

class GenericModule final : public xpc::Implements<nsIModule> {
public:
    explicit GenericModule(const nsModuleInfo& info) : info_(info) {}

    nsresult GetClassObject(nsIComponentManager*, const nsCID& cid, const nsIID& iid,
                            void** result) override {
        if (result == nullptr) return NS_ERROR_NULL_POINTER;
        *result = nullptr;
        for (uint32_t i = 0; i < info_.componentCount; ++i) {
            const nsModuleComponentInfo& component = info_.components[i];
            // Only the first entry with this class ID is used; any later duplicates are never
            // reached.
            if (component.cid != cid) continue;
            auto* factory = new (std::nothrow) GenericFactory(component);
            if (factory == nullptr) return NS_ERROR_OUT_OF_MEMORY;
            // hold keeps a reference while QueryInterface runs and drops it on return, so the
            // result keeps only the reference that QueryInterface added, and nothing is left when
            // QueryInterface fails.
            xpc::ComPtr<nsIFactory> hold(factory);
            return factory->QueryInterface(iid, result);
        }
        return NS_ERROR_FACTORY_NOT_REGISTERED;
    }

    nsresult RegisterSelf(nsIComponentManager* compMgr, nsIFile* location, const char* loaderStr,
                          const char* type) override {
        xpc::ComPtr<nsIComponentRegistrar> registrar;
        // The component manager must also be a registrar; otherwise its QueryInterface error is
        // returned and nothing is registered.
        nsresult rv = xpc::queryInterface(compMgr, registrar);
        if (NS_FAILED(rv)) return rv;
        for (uint32_t i = 0; i < info_.componentCount; ++i) {
            const nsModuleComponentInfo& component = info_.components[i];
            rv =
                registrar->RegisterFactoryLocation(component.cid, component.description,
                                                   component.contractId, location, loaderStr, type);
            // Registration stops at the first failure, and the components registered before it
            // stay registered.
            if (NS_FAILED(rv)) return rv;
        }
        return NS_OK;
    }
    // Unregistering does nothing and reports success.
    nsresult UnregisterSelf(nsIComponentManager*, nsIFile*, const char*) override { return NS_OK; }
    nsresult CanUnload(nsIComponentManager*, bool* canUnload) override {
        if (canUnload == nullptr) return NS_ERROR_NULL_POINTER;
        *canUnload = true;
        return NS_OK;
    }

private:
    const nsModuleInfo& info_;
};

}  // namespace

nsresult NS_NewGenericModule2(const nsModuleInfo* info, nsIModule** result) {
    if (info == nullptr || result == nullptr) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    // A table whose version differs from NS_MODULEINFO_VERSION is rejected before any module is
    // created.
    if (info->version != NS_MODULEINFO_VERSION) return NS_ERROR_INVALID_ARG;
    auto* module = new (std::nothrow) GenericModule(*info);
    if (module == nullptr) return NS_ERROR_OUT_OF_MEMORY;
    // The caller receives the module's single reference.
    module->AddRef();
    *result = module;
    return NS_OK;
}
