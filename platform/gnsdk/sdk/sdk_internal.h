#pragma once
// What the two libraries of the SDK stand-in share. The manager library
// holds the one copy of this state (handle registry, injected failures,
// clients and users, data objects) and exports these functions to
// MusicID-File, which links it; nothing else uses them.
//
// Threads: every function may be called from any thread; the registry and
// the failure table each sit under a mutex of their own.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gnsdk/gnsdk_api.h"

#define GNSDK_SHARED __attribute__((visibility("default")))

namespace gnsdk {

enum class HandleKind { Manager, Client, User, List, Gdo, Query, FileInfo };

// Live handles: each handle is registered from creation to release, so a
// released or foreign pointer is refused without being read.
GNSDK_SHARED void registerHandle(const void* handle, HandleKind kind);
GNSDK_SHARED void unregisterHandle(const void* handle);
GNSDK_SHARED bool isLiveHandle(const void* handle, HandleKind kind);
GNSDK_SHARED void threadStarted();
GNSDK_SHARED void threadEnded();

// Counts the call and tells whether a test made it fail now (*error then
// holds the failure).
GNSDK_SHARED bool injectedFailure(const char* call, uint32_t package, gnsdk_error_t* error);

constexpr gnsdk_error_t makeError(uint32_t package, uint32_t code) {
    return 0x90000000u | (package << 16) | code;
}

// Appends a line to the SDK's log (logging_enable); nothing when it is off.
GNSDK_SHARED void sdkLog(const std::string& line);

// The manager must be initialised before any other call.
GNSDK_SHARED bool managerInitialized();
// The service URL a client was given ("" when none).
GNSDK_SHARED std::string clientServiceUrl(gnsdk_client_handle_t client);
// GET <url>/catalogue; false with an SDK error when it cannot be had.
GNSDK_SHARED bool fetchCatalogueText(const std::string& serviceUrl, std::string* text,
                                     std::string* reason);

// A data object's content, shared read-only between the handles to it.
struct GdoNode {
    std::string context;
    std::map<std::string, std::string> values;
    int genre = 0;  // catalogue genre id, 0: none
    std::vector<std::shared_ptr<const GdoNode>> children;
};
// A new handle to a node; the caller releases it with gdo_release.
GNSDK_SHARED gnsdk_gdo_handle_t newGdo(std::shared_ptr<const GdoNode> node);
// Releases a handle that the SDK itself handed to a callback.
GNSDK_SHARED void releaseGdo(gnsdk_gdo_handle_t gdo);

}  // namespace gnsdk
