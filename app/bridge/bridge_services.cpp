#include "app/bridge/bridge_services.h"

#include <atomic>

namespace {
// Atomic, so any thread may register or read the services.
std::atomic<I_BridgeServices*> g_services{nullptr};
}

void setBridgeServices(I_BridgeServices* services) { g_services.store(services); }

I_BridgeServices* getBridgeServices() { return g_services.load(); }
