#pragma once
// The generic module of a component library: built from a table of the
// library's classes, it registers them with the runtime and creates their
// factories. A component library's NSGetModule returns one.
#include "platform/browser/xpcom/ns_interfaces.h"

// Creates an object of one class: sets *result to null first, refuses an
// outer object, and answers the object queried for `iid`.
using NSConstructorProcPtr = nsresult (*)(nsISupports* outer, const nsIID& iid, void** result);

struct nsModuleComponentInfo {
    const char* description;
    nsCID cid;
    const char* contractId;
    NSConstructorProcPtr constructor;
};

constexpr uint32_t NS_MODULEINFO_VERSION = 0x15000;

struct nsModuleInfo {
    uint32_t version;
    const char* moduleName;
    const nsModuleComponentInfo* components;
    uint32_t componentCount;
};

// A new module for `info` (which must outlive it) with one reference for the
// caller, or NS_ERROR_OUT_OF_MEMORY. A version other than
// NS_MODULEINFO_VERSION gives NS_ERROR_INVALID_ARG.
nsresult NS_NewGenericModule2(const nsModuleInfo* info, nsIModule** result);
