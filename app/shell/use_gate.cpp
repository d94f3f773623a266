/*
 * Keeps a count of uses under one mutex. enter refuses once the gate is closed, leave wakes the
 * closer when the count reaches zero, and close waits in bound-sized slices.
 */
#include "app/shell/use_gate.h"

#include <chrono>

#include "utl/log/syslog.h"

namespace kvapp {

bool UseGate::enter() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closed_) return false;
    ++uses_;
    return true;
}

void UseGate::leave() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (--uses_ == 0) allLeft_.notify_all();
}

void UseGate::close(int boundMs, const char* owner, const char* what) {
    std::unique_lock<std::mutex> hold(mutex_);
    closed_ = true;
    // A bound of zero or less becomes 1 ms. With 5000 ms, a use lasting 12 s logs at 5000 and at
    // 10000 ms.
    const auto bound = std::chrono::milliseconds(boundMs > 0 ? boundMs : 1);
    int waitedMs = 0;
    while (!allLeft_.wait_for(hold, bound, [this] { return uses_ == 0; })) {
        waitedMs += static_cast<int>(bound.count());
        utl::syslog(utl::kLogWarning, "%s: %d uses of the %s still under way after %d ms; waiting",
                    owner, uses_, what, waitedMs);
    }
}

bool UseGate::isClosed() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return closed_;
}

}  // namespace kvapp
