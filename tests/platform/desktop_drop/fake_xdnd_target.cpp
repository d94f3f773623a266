/*
 * Plays the receiving side of an XDND drop on a window with its own display connection. The
 * constructor interns the protocol atoms, creates the window (and optionally an aware child), sets
 * XdndAware, waits for MapNotify and only then starts the serving thread. That thread's serve loop
 * polls the connection and hands each event to handle. handle logs it under the mutex, answers
 * XdndPosition as the options script, asks for the uri-list selection on XdndDrop, then reads the
 * data on SelectionNotify and sends XdndFinished. Every handled event ends with notify_all, which
 * wakes waitForMessage.
 */
#include "tests/platform/desktop_drop/fake_xdnd_target.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

namespace kvtest {

// Keeps all Xlib types out of the header; after the constructor only the serving thread touches
// it.
struct FakeXdndTarget::X {
    Display* display = nullptr;
    Window window = 0;
    Window aware = 0;  // the window carrying XdndAware
    // Source window of the last XdndDrop; XdndFinished goes there once the data has been read.
    Window dropSource = 0;
    // Interned once in the constructor; property names where XConvertSelection asks the owner to
    // store the data on the aware window.
    Atom enter, position, status, leave, drop, finished, selection, actionCopy, uriList, property;

    // Returns "" for None and copies the name so the Xlib buffer can be freed at once.
    std::string atomName(Atom atom) const {
        if (atom == None) return {};
        char* name = XGetAtomName(display, atom);
        std::string text = name ? name : "";
        if (name) XFree(name);
        return text;
    }
    // data.l[0] always carries the aware window as the target's id; l1 to l4 are the message's own
    // fields, e.g. XdndStatus with l1 = 1 for accept and l4 = XdndActionCopy. The flush is needed
    // because the serving loop may next block in poll.
    void reply(Window source, Atom type, long l1, long l2 = 0, long l3 = 0, long l4 = 0) {
        XClientMessageEvent m{};
        m.type = ClientMessage;
        m.window = source;
        m.message_type = type;
        m.format = 32;
        m.data.l[0] = static_cast<long>(aware);
        m.data.l[1] = l1;
        m.data.l[2] = l2;
        m.data.l[3] = l3;
        m.data.l[4] = l4;
        XSendEvent(display, source, False, NoEventMask, reinterpret_cast<XEvent*>(&m));
        XFlush(display);
    }
};

FakeXdndTarget::FakeXdndTarget(FakeTargetOptions options)
    : options_(std::move(options)), x_(std::make_unique<X>()) {
    // The process id suffix keeps concurrently running test processes from finding each other's
    // windows by name.
    options_.name += " " + std::to_string(getpid());
    X& x = *x_;
    x.display = XOpenDisplay(nullptr);
    // Without a display ready_ stays false and no thread starts, so the destructor has nothing to
    // join.
    if (!x.display) return;
    Display* d = x.display;
    for (auto [atom, name] : {std::pair{&x.enter, "XdndEnter"},
                              {&x.position, "XdndPosition"},
                              {&x.status, "XdndStatus"},
                              {&x.leave, "XdndLeave"},
                              {&x.drop, "XdndDrop"},
                              {&x.finished, "XdndFinished"},
                              {&x.selection, "XdndSelection"},
                              {&x.actionCopy, "XdndActionCopy"},
                              {&x.uriList, "text/uri-list"},
                              {&x.property, "KV_FAKE_DROP"}})
        *atom = XInternAtom(d, name, False);

    // Tests derive expected root coordinates from kLeft and kTop.
    x.window = XCreateSimpleWindow(d, DefaultRootWindow(d), kLeft, kTop, kWidth, kHeight, 0, 0, 0);
    XStoreName(d, x.window, options_.name.c_str());
    x.aware = x.window;
    if (options_.awareOnChild) {
        // With kWidth 200 the child spans window x 100 to 199, so only drops on the right half
        // find an aware window.
        x.aware = XCreateSimpleWindow(d, x.window, kWidth / 2, 0, kWidth / 2, kHeight, 0, 0, 0);
        XMapWindow(d, x.aware);
    }
    // Version 0 leaves XdndAware unset, making the window one that takes no drops.
    if (options_.version > 0) {
        const long version = options_.version;
        XChangeProperty(d, x.aware, XInternAtom(d, "XdndAware", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&version), 1);
    }
    XSelectInput(d, x.window, StructureNotifyMask);
    XMapWindow(d, x.window);
    // Without a window manager the window is shown at once; wait for it.
    for (XEvent event;;) {
        XNextEvent(d, &event);
        // Other events read before MapNotify are discarded; none of them matter to the protocol.
        if (event.type == MapNotify && event.xmap.window == x.window) break;
    }
    ready_ = true;
    thread_ = std::thread([this] { serve(); });
}

// Stopping under the mutex lets serve see the flag within one 20 ms poll; the join must come
// before XCloseDisplay because the thread still uses the connection.
FakeXdndTarget::~FakeXdndTarget() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
    if (x_->display) XCloseDisplay(x_->display);
}

FakeTargetLog FakeXdndTarget::log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

// The predicate is checked before waiting, so a message logged before the call returns true at
// once.
bool FakeXdndTarget::waitForMessage(const std::string& message,
                                    std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        for (const auto& m : log_.messages)
            if (m == message) return true;
        return false;
    });
}

void FakeXdndTarget::serve() {
    Display* d = x_->display;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
        }
        // Polling for at most 20 ms instead of blocking in XNextEvent lets the loop notice stop_
        // without any event arriving.
        if (XPending(d) == 0) {
            pollfd connection{ConnectionNumber(d), POLLIN, 0};
            poll(&connection, 1, 20);
            continue;
        }
        XEvent event;
        XNextEvent(d, &event);
        handle(&event);
    }
}

// The mutex is held for the whole event, so log() and waitForMessage see either none or all of its
// effects.
void FakeXdndTarget::handle(void* raw) {
    X& x = *x_;
    const XEvent& event = *static_cast<XEvent*>(raw);
    std::unique_lock<std::mutex> lock(mutex_);
    if (event.type == SelectionNotify) {
        // A None property means the owner could not convert; it is still logged and XdndFinished
        // is still sent.
        if (event.xselection.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            // The length counts 32-bit units; deleting on read clears the property. For format 8,
            // items is the byte count.
            XGetWindowProperty(x.display, x.aware, event.xselection.property, 0, 1 << 20, True,
                               AnyPropertyType, &type, &format, &items, &after, &data);
            log_.dataType = x.atomName(type);
            if (data) {
                log_.data.assign(reinterpret_cast<const char*>(data), items);
                XFree(data);
            }
        }
        log_.messages.push_back("SelectionNotify");
        if (options_.sendFinished)
            x.reply(x.dropSource, x.finished, options_.acceptInFinished ? 1 : 0,
                    static_cast<long>(x.actionCopy));
    }
    // Events other than client messages end here, after waking waiters.
    if (event.type != ClientMessage) return changed_.notify_all();
    const XClientMessageEvent& m = event.xclient;
    const Window source = static_cast<Window>(m.data.l[0]);
    // Every client message is logged by its atom name, including ones no branch handles, such as
    // XdndLeave or the source's wake-up messages.
    log_.messages.push_back(x.atomName(m.message_type));
    if (m.message_type == x.enter) {
        // The version sits in the top byte of l[1]: 0x05000000 gives 5.
        log_.enterVersion =
            static_cast<int>((static_cast<unsigned long>(m.data.l[1]) >> 24) & 0xFF);
        // Up to three types fit in l[2] to l[4]; None marks an empty slot.
        for (int i = 2; i < 5; ++i)
            if (m.data.l[i] != None) log_.offeredTypes.push_back(x.atomName(m.data.l[i]));
        log_.sourceOwnsSelection = XGetSelectionOwner(x.display, x.selection) == source;
    } else if (m.message_type == x.position) {
        // Root position is packed as x << 16 | y: x 150, y 130 arrive as 0x00960082.
        log_.rootX = static_cast<int>((m.data.l[2] >> 16) & 0xFFFF);
        log_.rootY = static_cast<int>(m.data.l[2] & 0xFFFF);
        if (options_.answer == FakeTargetOptions::Answer::Close) {
            // Close answers nothing and destroys the window, so the source sees the target vanish
            // mid-drop.
            XDestroyWindow(x.display, x.window);
            XFlush(x.display);
        } else if (options_.answer != FakeTargetOptions::Answer::Silent)
            x.reply(source, x.status, options_.answer == FakeTargetOptions::Answer::Accept ? 1 : 0,
                    0, 0, static_cast<long>(x.actionCopy));
    } else if (m.message_type == x.drop) {
        x.dropSource = source;
        // Uses the drop's timestamp from l[2]; the reply arrives later as SelectionNotify on the
        // aware window.
        XConvertSelection(x.display, x.selection, x.uriList, x.property, x.aware,
                          static_cast<Time>(m.data.l[2]));
        XFlush(x.display);
    }
    changed_.notify_all();
}

// The function-local static opens the connection on the first call only and closes it at process
// exit.
void holdXServer() {
    struct Held {
        Display* display = XOpenDisplay(nullptr);
        ~Held() {
            if (display) XCloseDisplay(display);
        }
    };
    static Held held;
}

void tolerateXErrors() {
    // Xlib's error handler is process-wide, so returning 0 ignores errors on every connection,
    // including this fake's.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

}  // namespace kvtest
