#pragma once
// The main window's notification dispatcher: every notification code of
// the program ends here. A code is either acted on by the window itself
// (WindowAction), routed to one controller by name, ignored, or passed to
// every controller in list order.
//
// Threads: runs on the thread that raised the code; it takes no lock. The
// controller list is filled before any code can arrive from another thread
// and emptied only when no other thread can reach the window any more: the
// application closes the window to them, and waits for codes under way,
// before it deletes the window (app/shell/use_gate.h).
// Ownership: the dispatcher owns the controllers; clear() deletes them.
#include <memory>
#include <string>
#include <vector>

#include "app/window/kivoro_ui_controller.h"

namespace kvapp {

enum class WindowAction {
    kHideAndQuit,       // 265, 337
    kOpenUrlFromPage,   // 272
    kMenuAbout,         // 322
    kCompact,           // 336
    kExpand,            // 338
    kPageLoadedBegin,   // 549, before the controllers
    kPageLoadedEnd,     // 549, after the controllers
    kMiniPlayerOn,      // 593
    kMiniPlayerOff,     // 594
    kUpdateAvailable,   // 608
    kMagicSpell,        // 613
};

class DispatchHost {
public:
    virtual ~DispatchHost() = default;
    virtual void perform(WindowAction action) = 0;
    virtual bool isConnectedToService() const = 0;
};

class NotificationDispatcher {
public:
    explicit NotificationDispatcher(DispatchHost& host) : host_(host) {}
    ~NotificationDispatcher() { clear(); }
    NotificationDispatcher(const NotificationDispatcher&) = delete;
    NotificationDispatcher& operator=(const NotificationDispatcher&) = delete;

    void dispatch(int code);
    // Whether dispatching code reaches someone who takes its page event.
    bool takesPageEvent(int code) const;

    void add(std::unique_ptr<I_KivoroUIController> controller);
    // Asks every controller's workers to stop (main thread, shutdown).
    void askWorkersToStop();
    // The first controller with that name, or null.
    I_KivoroUIController* find(const std::string& name) const;
    size_t size() const { return controllers_.size(); }
    // Deletes the controllers, last first, except the one named keep, which
    // is handed back (the main page goes after its bridge is unpublished).
    std::unique_ptr<I_KivoroUIController> clearExcept(const std::string& keep);
    void clear();

private:
    void toAll(int code);
    void toNamed(const std::string& name, int code);

    DispatchHost& host_;
    std::vector<std::unique_ptr<I_KivoroUIController>> controllers_;
};

}  // namespace kvapp
