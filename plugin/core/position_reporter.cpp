/*
 * Filters the echoes of the main program's own moves. last_ is the last rectangle reported, and
 * two counters hold how many changes may still pass unsent. connected() and appBroughtToFront()
 * set that state up, and track() either spends a counter or calls send_.
 */
#include "plugin/core/position_reporter.h"

#include "utl/log/syslog.h"

namespace ikivoro {
namespace {

bool sameRect(const PlayerRect& a, const PlayerRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

void PositionReporter::connected() {
    // Width -1 means nothing has been reported yet, so the next change is sent unless a zorder
    // count is waiting.
    last_ = {-1, -1, -1, -1};
    resetCounters();
}

void PositionReporter::appBroughtToFront(std::int64_t nowMs) {
    // Counts reset only when a command comes more than 2000 ms after the previous one. Commands at
    // 0 and 1500 ms therefore allow two echoes of each kind.
    if (nowMs - lastBroughtToFrontMs_ > kEchoWindowMs) resetCounters();
    ++zorderCount_;
    ++posCount_;
    lastBroughtToFrontMs_ = nowMs;
}

bool PositionReporter::track(const PlayerRect& input, bool hidden, std::int64_t nowMs) {
    static const char* const kFn = "CKivoroMgr::TrackKivoro";
    const PlayerRect rect = hidden ? PlayerRect{-32000, -32000, 300, 500} : input;
    // An unchanged rectangle sends nothing and spends no counter.
    if (sameRect(rect, last_)) return true;
    const std::int64_t elapsed = nowMs - lastBroughtToFrontMs_;
    // A width of 0 or less counts as nothing reported, which selects the zorder counter over the
    // pos counter.
    const bool lastEmpty = last_.width <= 0;
    if (lastEmpty && zorderCount_ > 0) {
        if (elapsed <= kEchoWindowMs) {
            utl::syslog(utl::kLogDebug, "%s: ignoring zorder. cnt=%d", kFn, zorderCount_);
            last_ = rect;
            --zorderCount_;
            return true;
        }
        resetCounters();
    }
    if (!lastEmpty && posCount_ > 0) {
        if (elapsed <= kEchoWindowMs) {
            utl::syslog(utl::kLogDebug, "%s: ignoring pos. cnt=%d", kFn, posCount_);
            last_ = rect;
            --posCount_;
            return true;
        }
        resetCounters();
    }
    // last_ moves only after a successful send, so a rectangle whose send failed still differs
    // next time and is sent again.
    if (!send_(rect)) return false;
    last_ = rect;
    return true;
}

}  // namespace ikivoro
