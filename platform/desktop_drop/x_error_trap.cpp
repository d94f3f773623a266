/*
 * Routes Xlib protocol errors to the innermost live trap on the same connection and thread. The
 * first live trap installs the process-wide handler and the last one restores it.
 */
#include "platform/desktop_drop/x_error_trap.h"

#include <atomic>
#include <mutex>

namespace desktopdrop {

namespace {

thread_local ErrorTrap* innermostTrap = nullptr;
std::atomic<XErrorHandler> previousHandler{nullptr};
std::mutex installMutex;
int trapsAlive = 0;  // guarded by installMutex

}  // namespace

// outer_ links nested traps into a per-thread stack, so a thread must destroy its traps in the
// reverse order it made them.
ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(innermostTrap) {
    innermostTrap = this;
    std::lock_guard<std::mutex> lock(installMutex);
    // Only the first live trap in the process installs the handler; the atomic lets handle read
    // the saved handler without the mutex.
    if (trapsAlive++ == 0) previousHandler = XSetErrorHandler(&ErrorTrap::handle);
}

ErrorTrap::~ErrorTrap() {
    innermostTrap = outer_;
    std::lock_guard<std::mutex> lock(installMutex);
    if (--trapsAlive == 0) {
        // Put back what was there, unless someone replaced us meanwhile.
        const XErrorHandler current = XSetErrorHandler(previousHandler.load());
        // XSetErrorHandler returns the handler it replaced, so a handler set after ours is put
        // straight back.
        if (current != &ErrorTrap::handle) XSetErrorHandler(current);
    }
}

int ErrorTrap::sync() {
    XSync(display_, False);
    const int code = firstError_;
    firstError_ = 0;
    return code;
}

int ErrorTrap::handle(Display* display, XErrorEvent* error) {
    for (ErrorTrap* trap = innermostTrap; trap; trap = trap->outer_) {
        if (trap->display_ == display) {
            // Later errors on this connection are dropped until sync hands out the first one.
            if (!trap->firstError_) trap->firstError_ = error->error_code;
            return 0;
        }
    }
    const XErrorHandler previous = previousHandler.load();
    return previous ? previous(display, error) : 0;
}

}  // namespace desktopdrop
