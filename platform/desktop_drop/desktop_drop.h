#pragma once
// Drops files on another program's window the way the user's file manager
// does on X11: the source side of the XDND protocol, offering the files as a
// text/uri-list. Tests and the demo use it to drop files on a running
// program, under Xvfb or on the user's display ($DISPLAY).
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace desktopdrop {

struct DropPoint {
    int x = 0;
    int y = 0;
};

// The top-level window to drop on, named by the process that owns it
// (_NET_WM_PID) or by its title or class (_NET_WM_NAME, WM_NAME, or either
// part of WM_CLASS, matched whole). When both are given, both must match.
struct DropTarget {
    std::optional<long> pid;
    std::optional<std::string> name;
    // Where to let go, in the window's own coordinates; its centre if unset.
    std::optional<DropPoint> at;
};

enum class DropStatus {
    Accepted,        // the target took the files and said it finished
    Refused,         // the target said it does not want them
    WindowNotFound,  // no viewable window matches
    NotXdndAware,    // the window (and what lies under the point) takes no drops
    TimedOut,        // the target stopped answering
    Failed,          // no display, bad point, the target vanished, ...
};

struct DropResult {
    DropStatus status = DropStatus::Failed;
    // One line for the user; empty when accepted.
    std::string error;

    bool accepted() const { return status == DropStatus::Accepted; }
};

// Drops `paths` on the window. Relative paths are taken from the current
// folder. Nothing waits for a window to appear: a missing window is reported
// at once. Drops on one display take turns (one pointer, one drag), across
// processes too; `timeout` bounds waiting for the turn and the exchange with
// the target together. Safe to call from any thread; each call opens its own
// connection to the display.
DropResult dropFiles(const DropTarget& target, const std::vector<std::string>& paths,
                     std::chrono::milliseconds timeout);

// The name of a status for messages ("refused", "timed out", ...).
const char* statusName(DropStatus status);

}  // namespace desktopdrop
