#pragma once
// The entry points that the runtime's libraries export by name, and the
// table of functions the glue binds from "xpcom.dll" at start-up.
#include "platform/browser/xpcom/ns_interfaces.h"

constexpr uint32_t kXpcomFunctionsVersion = 1;

// Filled by the runtime's NS_GetFrozenFunctions. Every function answers
// NS_ERROR_NOT_INITIALIZED while the embedding is not running, except
// newNativeLocalFile, which needs nothing.
struct XPCOMFunctions {
    uint32_t version;
    uint32_t size;
    nsresult (*getComponentManager)(nsIComponentManager** result);
    nsresult (*getServiceManager)(nsIServiceManager** result);
    nsresult (*newNativeLocalFile)(const char* path, bool followLinks, nsIFile** result);
    nsresult (*newProfileDirServiceProvider)(bool notifyObservers,
                                             nsIProfileDirServiceProvider** result);
};

// Exported by "xpcom.dll" as "NS_GetFrozenFunctions".
using GetFrozenFunctionsFunc = nsresult (*)(XPCOMFunctions* functions, const char* libraryPath);

// Exported by "xul.dll" as "XRE_InitEmbedding" and "XRE_TermEmbedding".
// Static components are not supported: staticComponents must be null and
// componentCount 0.
using XRE_InitEmbeddingType = nsresult (*)(nsIFile* libXulDirectory, nsIFile* appDirectory,
                                           nsIDirectoryServiceProvider* provider,
                                           const void* staticComponents, uint32_t componentCount);
using XRE_TermEmbeddingType = void (*)();
