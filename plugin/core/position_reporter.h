#pragma once
// Reports the player window's rectangle to the main program, holding back
// the echoes of the main program's own window moves.
//
// When the main program brings itself to the front it moves the player's
// window behind its own, and tells the plug-in with "appBroughtToFront".
// Each such command lets one changed rectangle pass unreported per counter
// ("zorder" while nothing has been reported since connecting, "pos" after),
// for 2000 ms after the last command.
//
// Threads: one thread (the player's user-interface thread) makes every call.
#include <cstdint>
#include <functional>

#include "plugin/core/player_messages.h"

namespace ikivoro {

class PositionReporter {
public:
    static constexpr std::int64_t kEchoWindowMs = 2000;

    // send returns false when the message could not be sent.
    explicit PositionReporter(std::function<bool(const PlayerRect&)> send)
        : send_(std::move(send)) {}

    // A new connection: nothing reported yet, counters cleared.
    void connected();
    void resetCounters() { zorderCount_ = posCount_ = 0; }
    void appBroughtToFront(std::int64_t nowMs);
    // Reports the rectangle (or the hidden placeholder); false only when a
    // send failed, and then the rectangle is tried again next time.
    bool track(const PlayerRect& rect, bool hidden, std::int64_t nowMs);

    int zorderCount() const { return zorderCount_; }
    int posCount() const { return posCount_; }
    const PlayerRect& lastReported() const { return last_; }

private:
    std::function<bool(const PlayerRect&)> send_;
    PlayerRect last_{-1, -1, -1, -1};
    std::int32_t zorderCount_ = 0;
    std::int32_t posCount_ = 0;
    std::int64_t lastBroughtToFrontMs_ = 0;
};

}  // namespace ikivoro
