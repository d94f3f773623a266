// The runtime's "xpcom.dll" (libxpcom.so): the library the glue loads first.
// The runtime itself lives in "xul.dll"; this one hands out its functions.
#include "platform/browser/xpcom/frozen_functions.h"

#define XRE_EXPORT extern "C" __attribute__((visibility("default")))

XRE_EXPORT nsresult XRE_GetFrozenFunctions(XPCOMFunctions* functions, const char* libraryPath);

XRE_EXPORT nsresult NS_GetFrozenFunctions(XPCOMFunctions* functions, const char* libraryPath) {
    return XRE_GetFrozenFunctions(functions, libraryPath);
}
