#pragma once
// The glue through which a program or a component reaches the browser
// runtime's functions without linking against it.
//
// A program calls XPCOMGlueStartup with the path of the runtime's
// "xpcom.dll" (libxpcom.so, see native_names.h); that loads the library and
// binds its function table. A component library instead hands the glue the
// component manager it was given in NSGetModule (NS_InitComponentGlue).
// Each library that links the glue has its own copy of this state.
//
// Threads: start-up and shutdown on one thread while nothing else uses the
// glue; the other functions from any thread.
#include "platform/browser/glue/com_ptr.h"
#include "platform/browser/xpcom/ns_interfaces.h"

// Loads the runtime library at `xpcomPath` and binds its functions. A
// failure is negative: NS_ERROR_FILE_NOT_FOUND when the library cannot be
// loaded, NS_ERROR_FAILURE when it lacks the function table.
nsresult XPCOMGlueStartup(const char* xpcomPath);
// Forgets the function table and unloads the library.
nsresult XPCOMGlueShutdown();

// For component libraries: the service and component managers are reached
// through this manager (borrowed; the runtime outlives its components).
void NS_InitComponentGlue(nsIComponentManager* compMgr);

nsresult NS_GetComponentManager(nsIComponentManager** result);
nsresult NS_GetServiceManager(nsIServiceManager** result);
nsresult NS_NewNativeLocalFile(const nsACString& path, bool followLinks, nsIFile** result);
nsresult NS_NewProfileDirServiceProvider(bool notifyObservers,
                                         nsIProfileDirServiceProvider** result);

namespace xpc {

// The service of a contract ID as interface T.
template <class T>
nsresult getService(const char* contractId, ComPtr<T>& out) {
    out.reset();
    ComPtr<nsIServiceManager> services;
    nsresult rv = NS_GetServiceManager(services.receive());
    if (NS_FAILED(rv)) return rv;
    return services->GetServiceByContractID(contractId, NS_GET_IID(T), out.receiveVoid());
}

// A new instance of a contract ID as interface T.
template <class T>
nsresult createInstance(const char* contractId, ComPtr<T>& out) {
    out.reset();
    ComPtr<nsIComponentManager> components;
    nsresult rv = NS_GetComponentManager(components.receive());
    if (NS_FAILED(rv)) return rv;
    return components->CreateInstanceByContractID(contractId, nullptr, NS_GET_IID(T),
                                                  out.receiveVoid());
}

}  // namespace xpc
