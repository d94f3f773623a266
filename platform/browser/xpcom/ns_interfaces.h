#pragma once
// Interfaces of the browser runtime's component model: modules and
// factories, the component and service managers, local files, the directory
// service, preferences, event targets and main-thread proxies.
//
// All are reference counted and reached by QueryInterface; none is deleted
// directly. Unless an interface says otherwise its methods may be called from
// any thread.
#include <functional>
#include <string>
#include <vector>

#include "platform/browser/xpcom/ns_core.h"

// A file or folder by native path (POSIX here).
class nsIFile : public nsISupports {
public:
    static constexpr nsIID kIID = {
        0x6A9C042A, 0xB085, 0x4A3D, {0x89, 0x96, 0x50, 0x8D, 0xEE, 0xCA, 0x6C, 0xCF}};
    virtual nsresult GetNativePath(nsACString& path) = 0;
    // Appends one path component; a name holding "/" or ".." is refused.
    virtual nsresult AppendNative(const nsACString& name) = 0;
    virtual nsresult Clone(nsIFile** result) = 0;
    virtual nsresult Exists(bool* exists) = 0;

protected:
    ~nsIFile() = default;
};

// Creates instances of one class.
class nsIFactory : public nsISupports {
public:
    static constexpr nsIID kIID = {
        0x086C759C, 0x4A05, 0x4EE4, {0x80, 0xE3, 0x75, 0x35, 0x0C, 0xBF, 0x4C, 0x59}};
    virtual nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) = 0;
    virtual nsresult LockFactory(bool lock) = 0;

protected:
    ~nsIFactory() = default;
};

class nsIComponentManager : public nsISupports {
public:
    static constexpr nsIID kIID = {
        0x71FC05B3, 0x2FF9, 0x404E, {0xB1, 0xE7, 0x59, 0x16, 0x0F, 0xCA, 0xDA, 0xA2}};
    virtual nsresult GetClassObject(const nsCID& cid, const nsIID& iid, void** result) = 0;
    virtual nsresult GetClassObjectByContractID(const char* contractId, const nsIID& iid,
                                                void** result) = 0;
    virtual nsresult CreateInstance(const nsCID& cid, nsISupports* outer, const nsIID& iid,
                                    void** result) = 0;
    virtual nsresult CreateInstanceByContractID(const char* contractId, nsISupports* outer,
                                                const nsIID& iid, void** result) = 0;

protected:
    ~nsIComponentManager() = default;
};

// Reached by QueryInterface on the component manager.
class nsIComponentRegistrar : public nsISupports {
public:
    static constexpr nsIID kIID = {
        0xBDE89330, 0x8BC0, 0x4088, {0xBD, 0xD6, 0xFF, 0xD2, 0xD1, 0xC4, 0xED, 0xDE}};
    // Registers a class of the module that `location` names; the class object
    // is asked from that module when the class is first needed.
    virtual nsresult RegisterFactoryLocation(const nsCID& cid, const char* className,
                                             const char* contractId, nsIFile* location,
                                             const char* loaderStr, const char* type) = 0;
    // Registers a factory object directly (the runtime's own services).
    virtual nsresult RegisterFactory(const nsCID& cid, const char* className,
                                     const char* contractId, nsIFactory* factory) = 0;
    virtual nsresult IsContractIDRegistered(const char* contractId, bool* registered) = 0;

protected:
    ~nsIComponentRegistrar() = default;
};

// Reached by QueryInterface on the component manager. A service is created on
// first use and kept until the embedding ends.
class nsIServiceManager : public nsISupports {
public:
    static constexpr nsIID kIID = {
        0xA13059F0, 0xFA5A, 0x43D8, {0xA9, 0x18, 0x2E, 0x94, 0x22, 0x81, 0x69, 0xBE}};
    virtual nsresult GetService(const nsCID& cid, const nsIID& iid, void** result) = 0;
    virtual nsresult GetServiceByContractID(const char* contractId, const nsIID& iid,
                                            void** result) = 0;

protected:
    ~nsIServiceManager() = default;
};

// What a component library hands the runtime from its NSGetModule.
class nsIModule : public nsISupports {
public:
    static constexpr nsIID kIID = {
        0xA4EBAD8A, 0xC74B, 0x4490, {0xAE, 0x54, 0x3F, 0x02, 0x26, 0xCA, 0x0E, 0xE2}};
    virtual nsresult GetClassObject(nsIComponentManager* compMgr, const nsCID& cid,
                                    const nsIID& iid, void** result) = 0;
    virtual nsresult RegisterSelf(nsIComponentManager* compMgr, nsIFile* location,
                                  const char* loaderStr, const char* type) = 0;
    virtual nsresult UnregisterSelf(nsIComponentManager* compMgr, nsIFile* location,
                                    const char* loaderStr) = 0;
    virtual nsresult CanUnload(nsIComponentManager* compMgr, bool* canUnload) = 0;

protected:
    ~nsIModule() = default;
};

// The exported entry point of a component library, looked up as "NSGetModule".
using nsGetModuleProc = nsresult (*)(nsIComponentManager* compMgr, nsIFile* location,
                                     nsIModule** result);

// A bag of named values; the directory service answers folder names with it.
class nsIProperties : public nsISupports {
public:
    static constexpr nsIID kIID = {
        0x6CAA8093, 0x4678, 0x4724, {0x80, 0xD5, 0xA2, 0xF2, 0x37, 0xE9, 0x0F, 0xD6}};
    virtual nsresult Get(const char* property, const nsIID& iid, void** result) = 0;

protected:
    ~nsIProperties() = default;
};

class nsIDirectoryServiceProvider : public nsISupports {
public:
    static constexpr nsIID kIID = {
        0x794426B5, 0x2A5C, 0x4E61, {0xBF, 0xDE, 0x2E, 0x10, 0x98, 0xDE, 0x56, 0xCC}};
    virtual nsresult GetFile(const char* property, bool* persistent, nsIFile** result) = 0;

protected:
    ~nsIDirectoryServiceProvider() = default;
};

// Gives the engine its profile folder once registered.
class nsIProfileDirServiceProvider : public nsIDirectoryServiceProvider {
public:
    static constexpr nsIID kIID = {
        0x33F7D15E, 0x2657, 0x4071, {0x89, 0x1E, 0x8B, 0xEE, 0xDB, 0xEF, 0xA6, 0x4F}};
    virtual nsresult Register() = 0;
    virtual nsresult SetProfileDir(nsIFile* profileDir) = 0;

protected:
    ~nsIProfileDirServiceProvider() = default;
};

// A view of the preferences below one root name ("capability.policy" with
// the name ".policynames" is the preference "capability.policy.policynames").
class nsIPrefBranch : public nsISupports {
public:
    static constexpr nsIID kIID = {
        0x426B55E2, 0x9021, 0x4D03, {0xA3, 0xCB, 0xA2, 0xA5, 0xD6, 0x3D, 0x5D, 0x01}};
    virtual nsresult GetRoot(nsACString& root) = 0;
    virtual nsresult GetCharPref(const char* name, nsACString& value) = 0;
    virtual nsresult SetCharPref(const char* name, const char* value) = 0;
    virtual nsresult GetBoolPref(const char* name, bool* value) = 0;
    virtual nsresult SetBoolPref(const char* name, bool value) = 0;
    // Removes every preference whose full name starts with root + startingAt.
    virtual nsresult ResetBranch(const char* startingAt) = 0;
    // The names below root + startingAt, without the root, sorted.
    virtual nsresult GetChildList(const char* startingAt, std::vector<std::string>& names) = 0;

protected:
    ~nsIPrefBranch() = default;
};

class nsIPrefService : public nsISupports {
public:
    static constexpr nsIID kIID = {
        0xBD677BB6, 0x04D6, 0x4277, {0x80, 0x55, 0x08, 0x0C, 0x07, 0x02, 0xFF, 0x53}};
    virtual nsresult GetBranch(const char* root, nsIPrefBranch** result) = 0;

protected:
    ~nsIPrefService() = default;
};

// A thread that runs tasks one at a time in the order they were dispatched.
class nsIEventTarget : public nsISupports {
public:
    static constexpr nsIID kIID = {
        0x627F7EAF, 0xC360, 0x4E01, {0x83, 0x61, 0xD4, 0x86, 0xA9, 0x1E, 0xF1, 0xC0}};
    // Queues the task; fails once the thread has stopped taking tasks. The task
    // must not throw.
    virtual nsresult Dispatch(std::function<void()> task) = 0;
    // Runs the task on the thread and waits for it; runs it at once when
    // called on the thread itself.
    virtual nsresult DispatchSync(std::function<void()> task) = 0;
    virtual nsresult IsOnCurrentThread(bool* onThread) = 0;

protected:
    ~nsIEventTarget() = default;
};

// The event target that GetProxyForObject takes for "the main thread".
#define NS_PROXY_TO_MAIN_THREAD (reinterpret_cast<nsIEventTarget*>(1))
constexpr int32_t NS_PROXY_SYNC = 1;
constexpr int32_t NS_PROXY_ASYNC = 2;

class nsIProxyObjectManager : public nsISupports {
public:
    static constexpr nsIID kIID = {
        0xEE8CE1E3, 0x0319, 0x4BD9, {0x8F, 0x70, 0x72, 0x58, 0xB2, 0x1C, 0x77, 0x33}};
    // A proxy of `object` for interface `iid` whose calls run on `target`:
    // queued and returning at once (NS_PROXY_ASYNC), or waited for
    // (NS_PROXY_SYNC). Needs a proxy stub for `iid` (kvIProxyStubRegistrar);
    // without one it answers NS_ERROR_NO_INTERFACE.
    virtual nsresult GetProxyForObject(nsIEventTarget* target, const nsIID& iid,
                                       nsISupports* object, int32_t proxyType, void** result) = 0;

protected:
    ~nsIProxyObjectManager() = default;
};

// Creates a proxy of `object` (already of interface iid) whose calls run
// through `target`. The stub takes its own references.
using kvProxyStubFactory = nsresult (*)(nsISupports* object, nsIEventTarget* target,
                                        int32_t proxyType, void** result);

// Reached by QueryInterface on the proxy object manager. What a type library
// is to the real runtime: the knowledge of how to forward one interface.
class kvIProxyStubRegistrar : public nsISupports {
public:
    static constexpr nsIID kIID = {
        0x4C261E74, 0x1545, 0x4B9A, {0xA1, 0xEE, 0x48, 0xDE, 0x8E, 0xA1, 0x5F, 0x34}};
    virtual nsresult RegisterProxyStub(const nsIID& iid, kvProxyStubFactory factory) = 0;

protected:
    ~kvIProxyStubRegistrar() = default;
};

// Receives the engine's page loads on the engine's main thread.
class kvIPageHandler : public nsISupports {
public:
    static constexpr nsIID kIID = {
        0x3E27CFC4, 0xB1DE, 0x40BA, {0xA4, 0x14, 0x4C, 0x77, 0x57, 0x18, 0xD8, 0xBF}};
    // A new page replaces the one shown; `bridgeName` is what the embedding
    // control was given for the page's bridge.
    virtual void LoadPage(const std::string& address, const std::string& bridgeName) = 0;
    virtual void UnloadPage() = 0;

protected:
    ~kvIPageHandler() = default;
};

// The engine's page loader: what the embedding control drives.
class kvIPageLoader : public nsISupports {
public:
    static constexpr nsIID kIID = {
        0x63900E3A, 0xFAEF, 0x485C, {0xBF, 0x5D, 0xEB, 0xC9, 0x32, 0x53, 0xF3, 0x63}};
    // Loads the page on the engine's main thread (returns at once).
    virtual nsresult LoadURI(const std::string& address, const std::string& bridgeName) = 0;
    // Unloads the page shown and waits until it is gone.
    virtual nsresult Stop() = 0;
    // The handler that runs page script; null removes it.
    virtual nsresult SetPageHandler(kvIPageHandler* handler) = 0;
    // Every address loaded so far, oldest first.
    virtual nsresult GetHistory(std::vector<std::string>& addresses) = 0;

protected:
    ~kvIPageLoader() = default;
};
