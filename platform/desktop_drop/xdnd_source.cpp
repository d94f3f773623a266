// The source side of XDND for one drop: own XdndSelection, XdndEnter,
// XdndPosition, wait for XdndStatus, XdndDrop, hand over the uri-list when
// the target asks for it, wait for XdndFinished.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "platform/desktop_drop/desktop_drop.h"
#include "platform/desktop_drop/target_window.h"
#include "platform/desktop_drop/uri_list.h"
#include "platform/desktop_drop/x_error_trap.h"

namespace desktopdrop {

namespace {

using Clock = std::chrono::steady_clock;

// The newest protocol version this source speaks.
constexpr int kSourceVersion = 5;

// How long the target may be silent before it is woken (see wake()).
constexpr std::chrono::milliseconds kWakeInterval{200};

struct Atoms {
    explicit Atoms(Display* d)
        : enter(XInternAtom(d, "XdndEnter", False)),
          position(XInternAtom(d, "XdndPosition", False)),
          status(XInternAtom(d, "XdndStatus", False)),
          leave(XInternAtom(d, "XdndLeave", False)),
          drop(XInternAtom(d, "XdndDrop", False)),
          finished(XInternAtom(d, "XdndFinished", False)),
          selection(XInternAtom(d, "XdndSelection", False)),
          typeList(XInternAtom(d, "XdndTypeList", False)),
          actionCopy(XInternAtom(d, "XdndActionCopy", False)),
          uriList(XInternAtom(d, "text/uri-list", False)),
          targets(XInternAtom(d, "TARGETS", False)),
          wake(XInternAtom(d, "_KV_DESKTOP_DROP_WAKE", False)) {}
    Atom enter, position, status, leave, drop, finished, selection, typeList, actionCopy, uriList,
        targets, wake;
};

// A display has one pointer, so one drag at a time: drops on the same
// display from any process take turns through a lock file. Without it two
// drops would take XdndSelection from each other.
class DisplayTurn {
public:
    DisplayTurn(const std::string& display, Clock::time_point deadline) {
        std::string name;
        for (char c : display) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        const std::string path =
            "/tmp/.kv-desktop-drop-" + std::to_string(getuid()) + "-" + name + ".lock";
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return;  // no lock to be had: go ahead untidily rather than not at all
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (Clock::now() >= deadline) {
                close(fd_);
                fd_ = -1;
                timedOut_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~DisplayTurn() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    DisplayTurn(const DisplayTurn&) = delete;
    DisplayTurn& operator=(const DisplayTurn&) = delete;

    bool timedOut() const { return timedOut_; }

private:
    int fd_ = -1;
    bool timedOut_ = false;
};

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

std::string millis(std::chrono::milliseconds timeout) {
    return std::to_string(timeout.count()) + " ms";
}

DropResult failure(DropStatus status, std::string error) {
    return {status, std::move(error)};
}

// One drop from first message to clean-up. Everything runs on the caller's
// thread over the session's own display connection.
class DropSession {
public:
    DropSession(Display* display, ErrorTrap& trap, const FoundTarget& target, std::string uriList,
                Clock::time_point deadline)
        : display_(display),
          trap_(trap),
          atoms_(display),
          target_(target),
          version_(std::min(target.version, kSourceVersion)),
          uriList_(std::move(uriList)),
          deadline_(deadline) {}

    ~DropSession() {
        if (!source_) return;
        if (XGetSelectionOwner(display_, atoms_.selection) == source_)
            XSetSelectionOwner(display_, atoms_.selection, None, time_);
        XDestroyWindow(display_, source_);
        XSync(display_, False);
    }

    DropResult run(std::chrono::milliseconds timeout) {
        if (auto stop = takeSelection()) return *stop;
        // Seeing the target vanish is better than waiting for it to answer.
        XSelectInput(display_, target_.aware, StructureNotifyMask);
        send(atoms_.enter, static_cast<long>(version_) << 24, static_cast<long>(atoms_.uriList));
        entered_ = true;
        send(atoms_.position, 0, (target_.rootX << 16) | target_.rootY, static_cast<long>(time_),
             static_cast<long>(atoms_.actionCopy));
        if (trap_.sync()) return failure(DropStatus::Failed, "the window went away");

        XEvent event;
        bool accepted = false;
        for (;;) {
            if (!nextEvent(event)) {
                send(atoms_.leave);
                return failure(
                    DropStatus::TimedOut,
                    "timed out: " + windowText() + " sent no XdndStatus within " + millis(timeout));
            }
            if (auto stop = handleCommon(event)) return *stop;
            if (isMessage(event, atoms_.status)) {
                accepted = (event.xclient.data.l[1] & 1) != 0;
                break;
            }
        }
        if (!accepted) {
            send(atoms_.leave);
            return failure(DropStatus::Refused, windowText() + " refused the drop");
        }

        send(atoms_.drop, 0, static_cast<long>(time_));
        for (;;) {
            if (!nextEvent(event))
                return failure(DropStatus::TimedOut, "timed out: " + windowText() +
                                                         " did not finish the drop (XdndFinished)"
                                                         " within " +
                                                         millis(timeout));
            if (auto stop = handleCommon(event)) return *stop;
            if (isMessage(event, atoms_.finished)) {
                // Only from version 5 on does XdndFinished say whether the
                // target took the data.
                if (version_ >= 5 && (event.xclient.data.l[1] & 1) == 0)
                    return failure(DropStatus::Refused,
                                   windowText() + " finished the drop without accepting it");
                return {DropStatus::Accepted, {}};
            }
        }
    }

private:
    // An unmapped window of our own owns the selection and receives the
    // target's answers; changing its type list gives the server time to
    // stamp the ownership with.
    std::optional<DropResult> takeSelection() {
        const Window root = DefaultRootWindow(display_);
        source_ = XCreateSimpleWindow(display_, root, -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(display_, source_, PropertyChangeMask);
        const Atom types[] = {atoms_.uriList};
        XChangeProperty(display_, source_, atoms_.typeList, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(types), 1);
        XEvent event;
        do {
            if (!nextEvent(event))
                return failure(DropStatus::TimedOut, "timed out waiting for the X server");
        } while (event.type != PropertyNotify || event.xproperty.window != source_);
        time_ = event.xproperty.time;
        XSetSelectionOwner(display_, atoms_.selection, source_, time_);
        if (XGetSelectionOwner(display_, atoms_.selection) != source_)
            return failure(DropStatus::Failed, "could not own the XdndSelection");
        return std::nullopt;
    }

    // What may come at any point of the drop: requests for the data, the
    // selection taken away, the target closed.
    std::optional<DropResult> handleCommon(const XEvent& event) {
        if (event.type == SelectionRequest) {
            answer(event.xselectionrequest);
        } else if (event.type == SelectionClear &&
                   event.xselectionclear.selection == atoms_.selection) {
            return failure(DropStatus::Failed,
                           "another program took over the drag (XdndSelection)");
        } else if (event.type == DestroyNotify && event.xdestroywindow.window == target_.aware) {
            return failure(DropStatus::Failed, windowText() + " closed during the drop");
        }
        return std::nullopt;
    }

    // Hands the uri-list to whoever asks while the drag runs. The request's
    // time is not checked against the ownership: some targets (JUCE among
    // them) pass a value that is not a time.
    void answer(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display_;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        // Old requestors leave the property unnamed and mean the target.
        const Atom property = request.property != None ? request.property : request.target;
        if (request.selection == atoms_.selection && request.owner == source_) {
            if (request.target == atoms_.uriList) {
                XChangeProperty(display_, request.requestor, property, atoms_.uriList, 8,
                                PropModeReplace,
                                reinterpret_cast<const unsigned char*>(uriList_.data()),
                                static_cast<int>(uriList_.size()));
                reply.property = property;
            } else if (request.target == atoms_.targets) {
                const Atom offered[] = {atoms_.targets, atoms_.uriList};
                XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered), 2);
                reply.property = property;
            }
        }
        XSendEvent(display_, request.requestor, False, NoEventMask,
                   reinterpret_cast<XEvent*>(&reply));
        // A requestor that went away meanwhile is its own affair.
        trap_.sync();
    }

    void send(Atom type, long l1 = 0, long l2 = 0, long l3 = 0, long l4 = 0) {
        XClientMessageEvent message{};
        message.type = ClientMessage;
        message.display = display_;
        message.window = target_.aware;
        message.message_type = type;
        message.format = 32;
        message.data.l[0] = static_cast<long>(source_);
        message.data.l[1] = l1;
        message.data.l[2] = l2;
        message.data.l[3] = l3;
        message.data.l[4] = l4;
        XSendEvent(display_, target_.aware, False, NoEventMask,
                   reinterpret_cast<XEvent*>(&message));
        XFlush(display_);
    }

    bool isMessage(const XEvent& event, Atom type) const {
        return event.type == ClientMessage && event.xclient.message_type == type &&
               static_cast<Window>(event.xclient.data.l[0]) == target_.aware;
    }

    // The next event, or false once the deadline has passed. Once the drag
    // has entered, a silent target is woken now and then.
    bool nextEvent(XEvent& event) {
        auto nextWake = Clock::now() + kWakeInterval;
        for (;;) {
            if (XPending(display_) > 0) {
                XNextEvent(display_, &event);
                return true;
            }
            const auto now = Clock::now();
            if (now >= deadline_) return false;
            if (now >= nextWake && entered_) {
                wake();
                nextWake = now + kWakeInterval;
            }
            const auto until = std::min(deadline_, nextWake);
            pollfd connection{ConnectionNumber(display_), POLLIN, 0};
            poll(&connection, 1,
                 static_cast<int>(
                     std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
        }
    }

    // JUCE's X11 event loop reads its connection only when the socket turns
    // readable; a message that one of its own round trips pulled off the
    // socket meanwhile waits in its queue until something else arrives. In a
    // real drag the pointer's motion keeps messages coming; here a client
    // message of a type no toolkit knows (and so ignores) stands in for it.
    void wake() { send(atoms_.wake); }

    std::string windowText() const { return "window " + hexId(target_.aware); }

    Display* display_;
    ErrorTrap& trap_;
    Atoms atoms_;
    FoundTarget target_;
    int version_;
    std::string uriList_;
    Clock::time_point deadline_;
    Window source_ = 0;
    Time time_ = CurrentTime;
    bool entered_ = false;  // XdndEnter was sent
};

}  // namespace

const char* statusName(DropStatus status) {
    switch (status) {
        case DropStatus::Accepted:
            return "accepted";
        case DropStatus::Refused:
            return "refused";
        case DropStatus::WindowNotFound:
            return "window not found";
        case DropStatus::NotXdndAware:
            return "window takes no drops";
        case DropStatus::TimedOut:
            return "timed out";
        case DropStatus::Failed:
            return "failed";
    }
    return "failed";
}

DropResult dropFiles(const DropTarget& target, const std::vector<std::string>& paths,
                     std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    if (paths.empty()) return failure(DropStatus::Failed, "no files to drop");
    std::vector<std::string> absolute;
    for (const auto& path : paths) {
        absolute.push_back(absoluteFilePath(path));
        if (absolute.back().empty())
            return failure(DropStatus::Failed,
                           path.empty() ? "an empty file path" : "cannot tell the current folder");
    }

    const char* variable = std::getenv("DISPLAY");
    const std::string displayName = variable ? variable : "";
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display)
        return failure(DropStatus::Failed, "cannot open the X display '" + displayName + "'");
    ErrorTrap trap(display.get());

    std::string list = uriList(absolute);
    // The list goes over in one property change; a request has a size limit.
    long maxRequest = XExtendedMaxRequestSize(display.get());
    if (maxRequest == 0) maxRequest = XMaxRequestSize(display.get());
    if (static_cast<long long>(list.size()) > maxRequest * 4LL - 1024)
        return failure(DropStatus::Failed, "the file list is too long to hand over (" +
                                               std::to_string(list.size()) + " bytes)");

    FoundTarget found;
    DropResult notFound;
    if (!findTarget(display.get(), target, found, notFound)) return notFound;
    DisplayTurn turn(displayName, deadline);
    if (turn.timedOut())
        return failure(
            DropStatus::TimedOut,
            "timed out: another drop on this display did not end within " + millis(timeout));
    trap.sync();  // windows that vanished during the search are no fault
    return DropSession(display.get(), trap, found, std::move(list), deadline).run(timeout);
}

}  // namespace desktopdrop
