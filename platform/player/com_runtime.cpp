/*
 * Keeps one process-wide object server under a mutex and a use count per thread. coCreateInstance
 * checks the out-pointer, then this thread's count, then copies the server pointer under the lock
 * and calls it outside the lock, so a server uninstalled meanwhile stays alive for that call.
 */
#include "platform/player/com_runtime.h"

#include <mutex>

namespace kv::player {
namespace {

std::mutex gServerMutex;
std::shared_ptr<IComServer> gServer;  // guarded by gServerMutex

thread_local int tComUseCount = 0;

}  // namespace

void installComServer(std::shared_ptr<IComServer> server) {
    std::lock_guard<std::mutex> lock(gServerMutex);
    gServer = std::move(server);
}

HRESULT coInitialize() {
    // The first call on a thread answers S_OK, and each nested call answers S_FALSE.
    return tComUseCount++ == 0 ? kS_OK : kS_FALSE;
}

void coUninitialize() {
    // An extra uninitialize at zero is ignored.
    if (tComUseCount > 0) --tComUseCount;
}

bool isComInitializedOnThisThread() { return tComUseCount > 0; }

HRESULT coCreateInstance(const Guid& clsid, IUnknown* outer, unsigned context, const Guid& iid,
                         void** out) {
    if (out == nullptr) return kE_POINTER;
    *out = nullptr;
    if (!isComInitializedOnThisThread()) return kCO_E_NOTINITIALIZED;
    std::shared_ptr<IComServer> server;
    {
        std::lock_guard<std::mutex> lock(gServerMutex);
        server = gServer;
    }
    if (!server || (context & kCLSCTX_LOCAL_SERVER) == 0) return kREGDB_E_CLASSNOTREG;
    return server->createInstance(clsid, outer, iid, out);
}

}  // namespace kv::player
