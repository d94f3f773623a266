/*
 * Keeps the runtime's class registry under one mutex: classes map a CID to a factory or to the
 * path of the library that registered it, contracts map contract IDs to CIDs, and services cache
 * one object per CID. loadFolder loads each component library, keeps its module and lets it
 * register itself. A lookup by contract ID turns into a lookup by CID. A class with no factory
 * asks its library's module for a class object. Factories, modules and services are called only
 * after the lock has been released.
 */
#include "platform/browser/runtime/component_manager.h"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>

#include "platform/browser/runtime/local_file.h"

namespace xre {

int ComponentManager::loadFolder(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // Only names ending in ".so" with at least one character before it are loaded.
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
                names.push_back(name);
        }
        ::closedir(dir);
    }
    // Sorted so libraries load and register in the same order whatever order the folder lists them
    // in.
    std::sort(names.begin(), names.end());

    int loaded = 0;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "xre: cannot load component %s: %s\n", path.c_str(), ::dlerror());
            continue;
        }
        auto getModule = reinterpret_cast<nsGetModuleProc>(::dlsym(handle, "NSGetModule"));
        xpc::ComPtr<nsIFile> location;
        xpc::ComPtr<nsIModule> module;
        if (getModule == nullptr || NS_FAILED(LocalFile::create(path, location.receive())) ||
            NS_FAILED(getModule(this, location.get(), module.receive())) || !module) {
            std::fprintf(stderr, "xre: %s gives no module\n", path.c_str());
            ::dlclose(handle);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The module is stored before RegisterSelf, so classes it registers by location can
            // already be found through moduleAt.
            modules_.push_back(LoadedModule{path, handle, module});
        }
        // A failed registration is only reported; the library stays loaded and is counted.
        if (NS_FAILED(
                module->RegisterSelf(this, location.get(), "native", "application/x-kv-native")))
            std::fprintf(stderr, "xre: %s failed to register\n", path.c_str());
        ++loaded;
    }
    return loaded;
}

void ComponentManager::addService(const nsCID& cid, const char* contractId, nsISupports* service) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces any earlier service for the CID; the class entry has no factory and no location, so
    // CreateInstance cannot make one and only GetService answers it.
    services_[cid] = xpc::ComPtr<nsISupports>(service);
    classes_[cid] = ClassEntry{contractId, "", nullptr};
    contracts_[contractId] = cid;
}

void ComponentManager::shutdown() {
    // Everything is moved out under the lock and released after it, so destructors that call back
    // into this manager do not deadlock.
    std::map<nsCID, xpc::ComPtr<nsISupports>> services;
    std::map<nsCID, ClassEntry> classes;
    std::vector<LoadedModule> modules;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        services.swap(services_);
        classes.swap(classes_);
        contracts_.clear();
        modules.swap(modules_);
    }
    services.clear();
    classes.clear();
    // Modules go in reverse load order, and each module reference is dropped before its library is
    // closed, because the module's code lives in that library.
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
        it->module.reset();
        ::dlclose(it->handle);
    }
}

nsresult ComponentManager::QueryInterface(const nsIID& iid, void** result) {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    // nsISupports is answered through the nsIComponentManager base, because the object has several
    // nsISupports subobjects.
    if (answerInterface<nsIComponentManager>(this, iid, result) ||
        answerInterface<nsIComponentRegistrar>(this, iid, result) ||
        answerInterface<nsIServiceManager>(this, iid, result) ||
        answerInterface<nsISupports>(static_cast<nsIComponentManager*>(this), iid, result))
        return NS_OK;
    *result = nullptr;
    return NS_ERROR_NO_INTERFACE;
}

bool ComponentManager::findCid(const char* contractId, nsCID& cid) {
    if (contractId == nullptr) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = contracts_.find(contractId);
    if (found == contracts_.end()) return false;
    cid = found->second;
    return true;
}

xpc::ComPtr<nsIModule> ComponentManager::moduleAt(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const LoadedModule& loaded : modules_)
        if (loaded.path == path) return loaded.module;
    return nullptr;
}

nsresult ComponentManager::GetClassObject(const nsCID& cid, const nsIID& iid, void** result) {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    xpc::ComPtr<nsIFactory> factory;
    std::string location;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = classes_.find(cid);
        if (found == classes_.end()) return NS_ERROR_FACTORY_NOT_REGISTERED;
        factory = found->second.factory;
        location = found->second.location;
    }
    // A registered factory answers directly; otherwise the class was registered by location, and
    // its library's module makes the class object.
    if (factory) return factory->QueryInterface(iid, result);
    xpc::ComPtr<nsIModule> module = moduleAt(location);
    // A location whose library is not among the loaded modules counts as unregistered.
    if (!module) return NS_ERROR_FACTORY_NOT_REGISTERED;
    return module->GetClassObject(this, cid, iid, result);
}

nsresult ComponentManager::GetClassObjectByContractID(const char* contractId, const nsIID& iid,
                                                      void** result) {
    nsCID cid{};
    if (!findCid(contractId, cid)) {
        if (result != nullptr) *result = nullptr;
        return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    return GetClassObject(cid, iid, result);
}

nsresult ComponentManager::CreateInstance(const nsCID& cid, nsISupports* outer, const nsIID& iid,
                                          void** result) {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    xpc::ComPtr<nsIFactory> factory;
    // Every instance comes from the class's factory, and the outer object is passed on for the
    // factory to accept or refuse.
    nsresult rv = GetClassObject(cid, NS_GET_IID(nsIFactory), factory.receiveVoid());
    if (NS_FAILED(rv)) return rv;
    return factory->CreateInstance(outer, iid, result);
}

nsresult ComponentManager::CreateInstanceByContractID(const char* contractId, nsISupports* outer,
                                                      const nsIID& iid, void** result) {
    nsCID cid{};
    if (!findCid(contractId, cid)) {
        if (result != nullptr) *result = nullptr;
        return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    return CreateInstance(cid, outer, iid, result);
}

nsresult ComponentManager::RegisterFactoryLocation(const nsCID& cid, const char* className,
                                                   const char* contractId, nsIFile* location,
                                                   const char*, const char*) {
    // The last two arguments are ignored; a location whose path is empty is refused.
    const std::string path = pathOf(location);
    if (path.empty()) return NS_ERROR_NULL_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    // Registering a CID again replaces its entry; a contract ID points to the CID most recently
    // registered for it.
    classes_[cid] = ClassEntry{className != nullptr ? className : "", path, nullptr};
    if (contractId != nullptr) contracts_[contractId] = cid;
    return NS_OK;
}

nsresult ComponentManager::RegisterFactory(const nsCID& cid, const char* className,
                                           const char* contractId, nsIFactory* factory) {
    if (factory == nullptr) return NS_ERROR_NULL_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    // A factory entry has no location, so GetClassObject answers from the factory.
    classes_[cid] =
        ClassEntry{className != nullptr ? className : "", "", xpc::ComPtr<nsIFactory>(factory)};
    if (contractId != nullptr) contracts_[contractId] = cid;
    return NS_OK;
}

nsresult ComponentManager::IsContractIDRegistered(const char* contractId, bool* registered) {
    if (registered == nullptr) return NS_ERROR_NULL_POINTER;
    // Only the contract-to-CID mapping is checked; making the class may still fail.
    nsCID cid{};
    *registered = findCid(contractId, cid);
    return NS_OK;
}

nsresult ComponentManager::GetService(const nsCID& cid, const nsIID& iid, void** result) {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = services_.find(cid);
        if (found != services_.end()) return found->second->QueryInterface(iid, result);
    }
    // Creation happens outside the lock so that a factory can call back into this manager.
    xpc::ComPtr<nsISupports> created;
    nsresult rv = CreateInstance(cid, nullptr, NS_GET_IID(nsISupports), created.receiveVoid());
    if (NS_FAILED(rv)) return rv;
    xpc::ComPtr<nsISupports> service;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto inserted = services_.emplace(cid, created);  // a racing creator may have won
        // emplace keeps an existing entry, so racing callers all get the first stored service, and
        // the losing instance is released with `created`.
        service = inserted.first->second;
    }
    return service->QueryInterface(iid, result);
}

nsresult ComponentManager::GetServiceByContractID(const char* contractId, const nsIID& iid,
                                                  void** result) {
    nsCID cid{};
    if (!findCid(contractId, cid)) {
        if (result != nullptr) *result = nullptr;
        return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    return GetService(cid, iid, result);
}

}  // namespace xre
