#pragma once
// Finding the window a drop goes to (internal: it speaks in Xlib's types).
#include <X11/Xlib.h>

#include <string>

#include "platform/desktop_drop/desktop_drop.h"

namespace desktopdrop {

struct FoundTarget {
    Window topLevel = 0;  // the window the caller named
    Window aware = 0;     // the window under the point that takes drops
    int version = 0;      // the XDND version it speaks
    int rootX = 0;        // the drop point on the screen
    int rootY = 0;
};

// How the caller named the window, for messages: `process 42`, `"Kivoro"`.
std::string describe(const DropTarget& target);

// A window's id as xwininfo prints it.
std::string hexId(Window window);

// Looks for the top-most viewable window that matches `target`, the drop
// point on it and the XdndAware window under that point. On failure returns
// false with `failure` filled in.
bool findTarget(Display* display, const DropTarget& target, FoundTarget& found,
                DropResult& failure);

}  // namespace desktopdrop
