/*
 * Routes each notification code in one of four ways: window-level codes become a WindowAction that
 * the host performs, a few go to one controller found by name, three are dropped, and every other
 * code reaches each controller in list order. The list is filled by add and read without a lock by
 * dispatch, find and takesPageEvent. clearExcept and clear empty it, destroying the controllers
 * last-added first.
 */
#include "app/window/notification_dispatcher.h"

namespace kvapp {

// A null controller is dropped silently, so size() counts only real controllers.
void NotificationDispatcher::add(std::unique_ptr<I_KivoroUIController> controller) {
    if (controller) controllers_.push_back(std::move(controller));
}

void NotificationDispatcher::askWorkersToStop() {
    for (const auto& c : controllers_) c->askWorkersToStop();
}

// Linear scan in add order: with duplicate names the earliest added wins, and toNamed goes through
// the same lookup.
I_KivoroUIController* NotificationDispatcher::find(const std::string& name) const {
    for (const auto& c : controllers_)
        if (c->getControllerName() == name) return c.get();
    return nullptr;
}

void NotificationDispatcher::toAll(int code) {
    for (const auto& c : controllers_) c->ApplicationNotify(code);
}

void NotificationDispatcher::toNamed(const std::string& name, int code) {
    if (I_KivoroUIController* c = find(name)) c->ApplicationNotify(code);
}

bool NotificationDispatcher::takesPageEvent(int code) const {
    // 272 is acted on by the window (kOpenUrlFromPage), so it counts as taken without asking any
    // controller. For other codes the scan stops at the first controller that takes it.
    if (code == 272) return true;  // the window opens the page's address itself
    for (const auto& c : controllers_)
        if (c->takesPageEvent(code)) return true;
    return false;
}

void NotificationDispatcher::dispatch(int code) {
    switch (code) {
        case 265:
        case 337:
            host_.perform(WindowAction::kHideAndQuit);
            return;
        case 272:
            host_.perform(WindowAction::kOpenUrlFromPage);
            return;
        case 305:
        case 306:
        case 312:
            toNamed("Clean Up", code);
            return;
        case 307:
        case 308:
        case 310:
            return;
        case 320:
            // 320 reaches "Prefs" only while the service flag is set; otherwise it is dropped, not
            // broadcast.
            if (host_.isConnectedToService()) toNamed("Prefs", code);
            return;
        case 322:
            host_.perform(WindowAction::kMenuAbout);
            return;
        case 336:
            host_.perform(WindowAction::kCompact);
            return;
        case 338:
            host_.perform(WindowAction::kExpand);
            return;
        case 549:
            // 549 itself never reaches a controller. Between the host's begin and end actions,
            // each controller gets 400, 547 and 548 in turn before the next controller gets any of
            // them.
            host_.perform(WindowAction::kPageLoadedBegin);
            for (const auto& c : controllers_) {
                c->ApplicationNotify(400);
                c->ApplicationNotify(547);
                c->ApplicationNotify(548);
            }
            host_.perform(WindowAction::kPageLoadedEnd);
            return;
        case 593:
            host_.perform(WindowAction::kMiniPlayerOn);
            return;
        case 594:
            host_.perform(WindowAction::kMiniPlayerOff);
            return;
        case 608:
            host_.perform(WindowAction::kUpdateAvailable);
            return;
        case 613:
            host_.perform(WindowAction::kMagicSpell);
            return;
        default:
            // Any code not listed above, including the 400, 547 and 548 sent for 549, is broadcast
            // when raised on its own.
            toAll(code);
            return;
    }
}

// Pops from the back, so deletion runs in reverse of add order. Only the first match met from the
// back is kept; any earlier controller with the same name is deleted. Returns null when no name
// matches.
std::unique_ptr<I_KivoroUIController> NotificationDispatcher::clearExcept(const std::string& keep) {
    std::unique_ptr<I_KivoroUIController> kept;
    while (!controllers_.empty()) {
        std::unique_ptr<I_KivoroUIController> last = std::move(controllers_.back());
        controllers_.pop_back();
        if (!kept && last->getControllerName() == keep)
            kept = std::move(last);
        // else: deleted here; an engine controller stops its workers
    }
    return kept;
}

// Pops one at a time so that, as in clearExcept, the last added is destroyed first.
void NotificationDispatcher::clear() {
    while (!controllers_.empty()) controllers_.pop_back();
}

}  // namespace kvapp
