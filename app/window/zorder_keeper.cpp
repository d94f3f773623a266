/*
 * Stacking-order requests are ignored, reporting success, during initialisation or while the
 * player is disconnected. Otherwise a change happens at most once per second, timed by the
 * injected clock. zOrderBehindWindow also clears the timer when it ignores a request, and turns
 * its first real call into a bring-to-front.
 */
#include "app/window/zorder_keeper.h"

#include "utl/log/syslog.h"

namespace kvapp {

ZOrderKeeper::ZOrderKeeper(desktop::DesktopWindows& desk, Env env)
    : desk_(desk), env_(std::move(env)) {}

bool ZOrderKeeper::recentlyChanged() const {
    // Zero means no change has been recorded. Example: with a change at 5000 ms, a call at 5800
    // gives age 800 and is held, while a call at 6001 gives 1001 and is allowed. A reading of 4000
    // gives -1000, which is not recent.
    if (lastChangeMs_ <= 0) return false;
    // A clock set back must not hold the order still until it catches up.
    const std::int64_t age = env_.nowMs() - lastChangeMs_;
    return age >= 0 && age <= 1000;
}

bool ZOrderKeeper::zOrderBehindWindow(const std::string& className, const std::string& title) {
    static const char* kFn = "CKivoroParent::zOrderBehindWindow";
    if (env_.initialising()) {
        utl::syslog(utl::kLogDebug, "%s: ignoring request until app is initialized", kFn);
        lastChangeMs_ = 0;
        return true;
    }
    if (!env_.playerConnected()) {
        utl::syslog(utl::kLogDebug,
                    "%s: ignoring zOrderBehindWindow() request until app is connected to iTunes",
                    kFn);
        lastChangeMs_ = 0;
        return true;
    }
    if (!firstDone_) {
        firstDone_ = true;
        env_.broughtToFront();
        return true;
    }
    if (recentlyChanged()) return true;
    // An empty class name or title skips the lookup and is treated as not found, returning false.
    const desktop::WindowId other =
        className.empty() || title.empty() ? 0 : desk_.findWindow(className, title);
    if (!other) {
        utl::syslog(utl::kLogErr, "%s: %s window not found", kFn, title.c_str());
        return false;
    }
    const bool ok = desk_.placeBelow(own_, other);
    // Recorded even when placeBelow fails, so a failed move also holds off changes for the next
    // second.
    recordChange();
    return ok;
}

bool ZOrderKeeper::zOrderBehindMe(const std::string& className, const std::string& title) {
    static const char* kFn = "CKivoroParent::zOrderBehindMe";
    if (env_.initialising()) {
        utl::syslog(utl::kLogDebug, "%s: ignoring request until app is initialized", kFn);
        return true;
    }
    if (!env_.playerConnected()) {
        utl::syslog(utl::kLogDebug,
                    "%s: ignoring zOrderBehindMe() request until app is connected to iTunes", kFn);
        return true;
    }
    // Unlike zOrderBehindWindow, the lookup runs before the throttle, so a missing window reports
    // false even within the second.
    const desktop::WindowId other =
        className.empty() || title.empty() ? 0 : desk_.findWindow(className, title);
    if (!other) {
        utl::syslog(utl::kLogDebug, "%s: %s window not found", kFn, title.c_str());
        return false;
    }
    if (recentlyChanged()) return true;
    const bool ok = desk_.placeBelow(other, own_);
    desk_.setForeground(own_);
    recordChange();
    env_.sendToPlugin("appBroughtToFront");
    return ok;
}

}  // namespace kvapp
