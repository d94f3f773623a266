/*
 * Holds the one published bridge pointer behind a process-wide recursive mutex, used by both
 * setMainPageBridge and withMainPageBridge.
 */
#include "app/window/page_bridge.h"

#include <mutex>

namespace kvapp {
namespace {

// Recursive, so fn may publish or use the bridge again on the same thread without deadlocking.
std::recursive_mutex& bridgeMutex() {
    static std::recursive_mutex m;
    return m;
}
PageBridge* gBridge = nullptr;

}  // namespace

void setMainPageBridge(PageBridge* bridge) {
    std::lock_guard<std::recursive_mutex> guard(bridgeMutex());
    gBridge = bridge;
}

bool withMainPageBridge(const std::function<void(PageBridge&)>& fn) {
    std::lock_guard<std::recursive_mutex> guard(bridgeMutex());
    if (!gBridge) return false;
    fn(*gBridge);
    return true;
}

}  // namespace kvapp
