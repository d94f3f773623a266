/*
 * Finds the top-level window that a drop aims at and the window inside it that takes XDND drops.
 * findTarget searches the window tree depth first for a viewable window whose _NET_WM_PID and
 * names match the DropTarget. It then turns the drop point into root coordinates and walks down
 * the windows under that point until one carries XdndAware. Results go into FoundTarget; on
 * failure the DropResult gets a status and a one-line message and false is returned.
 */
#include "platform/desktop_drop/target_window.h"

#include <X11/Xatom.h>

#include <cstdio>
#include <optional>

namespace desktopdrop {

namespace {

// The raw bytes or items of a window property; empty when it is missing.
struct Property {
    Property(Display* display, Window window, Atom name) {
        Atom type = None;
        int format = 0;
        unsigned long after = 0;
        // Asks for at most 1024 items of any type without deleting the property. A missing
        // property still succeeds, with format 0 and no items, which firstLong and text treat as
        // empty.
        if (XGetWindowProperty(display, window, name, 0, 1024, False, AnyPropertyType, &type,
                               &format, &items, &after, &data) != Success) {
            data = nullptr;
            items = 0;
        }
        this->format = format;
    }
    ~Property() {
        if (data) XFree(data);
    }
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    std::optional<long> firstLong() const {
        if (format != 32 || items == 0) return std::nullopt;
        // Xlib hands 32-bit items back as an array of long, whatever the size of long.
        return reinterpret_cast<const long*>(data)[0];
    }
    std::string text() const {
        if (format != 8 || !data) return {};
        return std::string(reinterpret_cast<const char*>(data), items);
    }

    unsigned char* data = nullptr;
    unsigned long items = 0;
    int format = 0;
};

bool nameMatches(Display* display, Window window, const std::string& wanted) {
    for (const char* atomName : {"_NET_WM_NAME", "WM_NAME"}) {
        if (Property(display, window, XInternAtom(display, atomName, False)).text() == wanted)
            return true;
    }
    // WM_CLASS holds the instance and the class, each ended by a NUL.
    const std::string wmClass = Property(display, window, XA_WM_CLASS).text();
    std::size_t start = 0;
    // Each NUL-ended part is compared whole: "xterm\0XTerm\0" offers "xterm" and "XTerm", and a
    // last part without its NUL still counts.
    while (start < wmClass.size()) {
        std::size_t end = wmClass.find('\0', start);
        if (end == std::string::npos) end = wmClass.size();
        if (wmClass.compare(start, end - start, wanted) == 0) return true;
        start = end + 1;
    }
    return false;
}

bool matches(Display* display, Window window, const DropTarget& target) {
    if (target.pid) {
        const auto pid =
            Property(display, window, XInternAtom(display, "_NET_WM_PID", False)).firstLong();
        // A window without _NET_WM_PID never matches when a pid is asked for.
        if (!pid || *pid != *target.pid) return false;
    }
    return !target.name || nameMatches(display, window, *target.name);
}

bool viewable(Display* display, Window window, XWindowAttributes& attributes) {
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Depth first, top-most first; a window that matches is not searched inside.
// A window manager's frame sits between the root and the program's window,
// so the search goes below the root's children.
Window findViewable(Display* display, Window parent, const DropTarget& target) {
    Window root = 0, grandParent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &grandParent, &children, &count)) return 0;
    Window found = 0;
    // XQueryTree lists children bottom to top, so counting down from the end tries the top-most
    // first. An unviewable child is skipped together with everything inside it.
    for (unsigned int i = count; i-- > 0 && !found;) {
        XWindowAttributes attributes;
        if (!viewable(display, children[i], attributes)) continue;
        found = matches(display, children[i], target) ? children[i]
                                                      : findViewable(display, children[i], target);
    }
    if (children) XFree(children);
    return found;
}

// Returns false so that a caller can record the failure and return in one statement.
bool fail(DropResult& failure, DropStatus status, std::string error) {
    failure.status = status;
    failure.error = std::move(error);
    return false;
}

}  // namespace

std::string hexId(Window window) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(window));
    return text;
}

std::string describe(const DropTarget& target) {
    std::string text;
    if (target.pid) text = "process " + std::to_string(*target.pid);
    // For pid 42 and name "Foo" the text is: process 42 named "Foo"; with only the name it is
    // "Foo" in quotes.
    if (target.name) text += (text.empty() ? "\"" : " named \"") + *target.name + "\"";
    return text;
}

bool findTarget(Display* display, const DropTarget& target, FoundTarget& found,
                DropResult& failure) {
    if (!target.pid && !target.name)
        return fail(failure, DropStatus::Failed, "no window named: give a process id or a name");
    const Window root = DefaultRootWindow(display);
    found.topLevel = findViewable(display, root, target);
    if (!found.topLevel)
        return fail(failure, DropStatus::WindowNotFound,
                    "no viewable window of " + describe(target));

    XWindowAttributes attributes;
    // The size comes from a fresh query of the found window, which may have been unmapped since
    // the search.
    if (!viewable(display, found.topLevel, attributes))
        return fail(failure, DropStatus::WindowNotFound, "the window went away");
    // When no point is set, the point is the centre: an 801x600 window gives 400,300 after integer
    // division.
    const DropPoint point =
        target.at.value_or(DropPoint{attributes.width / 2, attributes.height / 2});
    if (point.x < 0 || point.y < 0 || point.x >= attributes.width || point.y >= attributes.height)
        return fail(failure, DropStatus::Failed,
                    "the point " + std::to_string(point.x) + "," + std::to_string(point.y) +
                        " lies outside the window (" + std::to_string(attributes.width) + "x" +
                        std::to_string(attributes.height) + ")");
    Window child = 0;
    XTranslateCoordinates(display, found.topLevel, root, point.x, point.y, &found.rootX,
                          &found.rootY, &child);
    // The position travels as two 16-bit numbers.
    if (found.rootX < 0 || found.rootY < 0 || found.rootX > 0xFFFF || found.rootY > 0xFFFF ||
        found.rootX >= DisplayWidth(display, DefaultScreen(display)) ||
        found.rootY >= DisplayHeight(display, DefaultScreen(display)))
        return fail(failure, DropStatus::Failed, "the drop point lies off the screen");

    // Toolkits put XdndAware on the top-level window; others on a window
    // inside it, so look down the windows under the point.
    const Atom xdndAware = XInternAtom(display, "XdndAware", False);
    for (Window window = found.topLevel; window;) {
        // Each step checks the current window first, so XdndAware on the top-level window wins
        // over any window inside it. A version below 3 stops the walk instead of looking deeper.
        if (const auto version = Property(display, window, xdndAware).firstLong()) {
            if (*version < 3)
                return fail(failure, DropStatus::NotXdndAware,
                            "window " + hexId(window) + " speaks XDND version " +
                                std::to_string(*version) + "; version 3 or later is needed");
            found.aware = window;
            found.version = static_cast<int>(*version);
            return true;
        }
        int x = 0, y = 0;
        child = 0;
        // Translating the root point into the window yields the child that contains it, or 0 when
        // none does, which ends the loop. A failed translation, as between different screens, ends
        // it too.
        if (!XTranslateCoordinates(display, root, window, found.rootX, found.rootY, &x, &y, &child))
            break;
        window = child;
    }
    return fail(failure, DropStatus::NotXdndAware,
                "the window of " + describe(target) + " (" + hexId(found.topLevel) +
                    ") does not take drops (no XdndAware)");
}

}  // namespace desktopdrop
