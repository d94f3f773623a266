/*
 * Runs the plug-in's manager on the player's user-interface thread. idle() and the 75 ms timer
 * drive hooking, connecting and reporting. The pipe's I/O thread only queues connection and
 * message events, which handleEvents applies later on the user-interface thread. Window changes
 * come in through the hooked procedure, pass through g_rectQueue to the timer, and leave through
 * PositionReporter and _sendIPC. g_helloPending is raised by construction, failed connects and
 * lost connections, and lowered only by a hello that was sent.
 */
#include "plugin/ikivoro/kivoro_mgr.h"

#include <chrono>

#include "platform/win/desktop/process.h"
#include "plugin/core/launcher.h"
#include "utl/log/syslog.h"
#include "utl/sys/admin.h"

bool g_helloPending = true;
ikivoro::RectQueue g_rectQueue;

namespace {

constexpr const char* kPipeName = "KivoroApp_IPCPipe";
constexpr const char* kManagerProp = "CkivoroMgrInst";
// A player window lower than this is minimised: it is not followed.
constexpr int kMinHookHeight = 50;

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void logAdminStatus() {
    int isAdmin = 0;
    // The return value says whether the check worked, and isAdmin holds its answer.
    if (utl::utl_running_as_admin_self(&isAdmin))
        utl::syslog(utl::kLogErr, "%s: %s running in admin group", "CKivoroMgr::_logAdminStatus",
                    isAdmin ? "" : "not");
    else
        utl::syslog(utl::kLogErr, "%s: unable to determine whether running in admin group or not",
                    "CKivoroMgr::_logAdminStatus");
}

}  // namespace

CKivoroMgr::CKivoroMgr()
    : windows_(playerwin::PlayerWindows::instance()),
      reporter_([this](const ikivoro::PlayerRect& r) {
          // Timer and idle reports never say maximized; the window procedure sends those messages
          // itself.
          return _sendIPC(ikivoro::playerMovedXml(r, false));
      }) {
    // The library may stay loaded between two initialisations: a new
    // manager always says hello at its first connection.
    g_helloPending = true;
    utl::openlog("iKivoro", utl::kLogPid, 0);
    utl::setlogmask(63);
    logAdminStatus();
}

CKivoroMgr::~CKivoroMgr() {
    // Disconnecting first ends the I/O thread, which lets cancelPosts remove every pending
    // handleEvents call for this object.
    channel_.disconnect();
    // The I/O thread has ended: nothing posts any more.
    windows_.cancelPosts(this);
    stopTimer();
    // Restores the player's previous procedure and removes the property, so the hook finds no
    // manager after this.
    _ITunesHook(false);
    utl::closelog();
}

int CKivoroMgr::LaunchKivoro() {
    return ikivoro::launchKivoro(desktop::systemProcessRunner());
}

void CKivoroMgr::idle() {
    // Pipe events are applied here as well as through the calls the I/O thread posts.
    handleEvents();
    DockKivoro(true);
    // A connection that went without our asking means the main program
    // went; when one starts again it must hear hello, even if the very next
    // attempt connects.
    if (!channel_.isConnected() && wasConnected_) {
        wasConnected_ = false;
        g_helloPending = true;
    }
    // A failed connect keeps hello pending, and the next idle message tries again.
    if (!channel_.isConnected() && !_KivoroConnect(true)) {
        g_helloPending = true;
        return;
    }
    if (g_helloPending) {
        // A failed send keeps hello pending for the next idle message.
        if (_sendIPC(ikivoro::playerHelloXml())) g_helloPending = false;
    }
}

bool CKivoroMgr::_KivoroConnect(bool connect) {
    static const char* const kFn = "CKivoroMgr::_KivoroConnect";
    if (!connect) {
        // A requested disconnect also stops the timer, empties the queue and forgets the echo
        // counts.
        dropConnection();
        reporter_.resetCounters();
        utl::syslog(utl::kLogDebug, "%s: disconnected from KivoroApp", kFn);
        return true;
    }
    if (channel_.isConnected()) {
        utl::syslog(utl::kLogDebug, "%s: already connected", kFn);
        return true;
    }
    // Counts from an earlier connection must not hide the first moves on this one.
    reporter_.resetCounters();
    if (!channel_.connectToPipe(kPipeName)) {
        // A failed attempt also cleans up, so no timer or stale rectangle outlives it.
        dropConnection();
        return false;
    }
    utl::syslog(utl::kLogDebug, "%s: connected to KivoroApp", kFn);
    // Marks nothing as reported, so the first rectangle goes out even if it equals one sent on the
    // previous connection.
    reporter_.connected();
    wasConnected_ = true;
    return true;
}

void CKivoroMgr::dropConnection() {
    wasConnected_ = false;
    channel_.disconnect();
    stopTimer();
    g_rectQueue.clear();
}

bool CKivoroMgr::_sendIPC(const std::string& xmlText) {
    // Nothing to send, or no pipe to send it on, counts as success, so callers neither log nor
    // retry.
    if (xmlText.empty() || !channel_.isConnected()) return true;
    const std::string body = ikivoro::toPipeBody(xmlText);
    // Only text that is not valid UTF-8 ends here, and it is reported as a failure.
    if (body.empty()) return false;  // not text; toPipeBody logged it
    return channel_.sendMessage(body);
}

void CKivoroMgr::connectionMade() {
    // These three run on the pipe's I/O thread and only queue, leaving the work to the
    // user-interface thread.
    queueEvent({EventKind::kMade, {}});
}

void CKivoroMgr::connectionLost() {
    queueEvent({EventKind::kLost, {}});
}

void CKivoroMgr::messageReceived(const std::string& body) {
    queueEvent({EventKind::kMessage, body});
}

void CKivoroMgr::queueEvent(Event event) {
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        events_.push_back(std::move(event));
    }
    // Each event posts its own call, and a call that finds the queue already emptied by an earlier
    // one does nothing.
    windows_.post(this, [this] { handleEvents(); });
}

void CKivoroMgr::handleEvents() {
    std::deque<Event> events;
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        // Swapping under the lock keeps the lock short; events queued while the loop runs wait for
        // the next call.
        events.swap(events_);
    }
    for (const Event& e : events) {
        if (e.kind == EventKind::kMade) {
            utl::syslog(utl::kLogDebug, "%s: connectionMade", "CKivoroMgr::connectionMade");
            // Rectangles from before this connection are dropped, so the timer reports only later
            // moves.
            g_rectQueue.clear();
            // A connection we have dropped since needs no timer.
            if (channel_.isConnected()) startTimer();
        } else if (e.kind == EventKind::kLost) {
            utl::syslog(utl::kLogDebug, "%s: connectionLost", "CKivoroMgr::connectionLost");
            stopTimer();
            g_rectQueue.clear();
        } else {
            handleCommand(e.body);
        }
    }
}

void CKivoroMgr::handleCommand(const std::string& command) {
    if (command == "appBroughtToFront") {
        // Each command lets one changed rectangle per counter pass unsent within the echo window.
        reporter_.appBroughtToFront(nowMs());
    } else if (command == "disablePlayerMovedEvent") {
        playerMovedEventsDisabled_ = true;
    } else if (command == "enablePlayerMovedEvent") {
        playerMovedEventsDisabled_ = false;
    } else {
        utl::syslog(utl::kLogErr, "%s: received unknown IPC from app: %s",
                    "CKivoroMgr::messageReceived", command.c_str());
    }
}

bool CKivoroMgr::_ITunesHook(bool hook) {
    static const char* const kFn = "CKivoroMgr::_ITunesHook";
    if (!hook) {
        if (previousProc_) {
            windows_.setWindowProc(playerWindow_, previousProc_);
            windows_.removeProp(playerWindow_, kManagerProp);
            previousProc_ = nullptr;
        }
        return true;
    }
    // previousProc_ not null means the window is already hooked, so nothing more is needed.
    if (previousProc_) return true;
    const playerwin::WindowId window = windows_.find("iTunes", "iTunes");
    if (!window) {
        utl::syslog(utl::kLogDebug, "%s: did not find iTunes window. retry later", kFn);
        return false;
    }
    playerwin::WindowRect rect;
    if (!windows_.getRect(window, &rect)) {
        utl::syslog(utl::kLogDebug, "%s: GetWindowRect() failed", kFn);
        return false;
    }
    if (rect.height < kMinHookHeight) {
        // Minimised: the pipe waits until the window can be followed.
        if (channel_.isConnected()) dropConnection();
        // With playerWindow_ at 0, _ITunesPosition fails, so DockKivoro reports nothing for a
        // minimised player.
        playerWindow_ = 0;
        return false;
    }
    playerWindow_ = window;
    // The property is there before the first message can reach the hook.
    windows_.setProp(window, kManagerProp, this);
    previousProc_ = windows_.setWindowProc(window, &CKivoroMgr::_ITunesWndProc);
    // Null means the hook was not installed, so the property set above is taken back.
    if (!previousProc_) {
        windows_.removeProp(window, kManagerProp);
        return false;
    }
    return true;
}

bool CKivoroMgr::_ITunesPosition(playerwin::WindowRect* rect) {
    if (playerWindow_ && windows_.getRect(playerWindow_, rect)) return true;
    utl::syslog(utl::kLogErr, "%s: GetWindowRect failed", "CKivoroMgr::_ITunesPosition");
    return false;
}

void CKivoroMgr::DockKivoro(bool hook) {
    if (!_ITunesHook(hook)) return;
    playerwin::WindowRect rect;
    if (!_ITunesPosition(&rect)) return;
    // A failed report is logged only while connected.
    if (!TrackKivoro(rect.x, rect.y, rect.width, rect.height) && channel_.isConnected())
        utl::syslog(utl::kLogErr, "%s: unable to track Kivoro", "CKivoroMgr::DockKivoro");
}

bool CKivoroMgr::TrackKivoro(int x, int y, int width, int height) {
    // hidden_ makes the reporter send its hidden placeholder in place of the given rectangle.
    return reporter_.track({x, y, width, height}, hidden_, nowMs());
}

void CKivoroMgr::_ITunesWndProc(playerwin::WindowId window, const playerwin::WindowPos& pos) {
    playerwin::PlayerWindows& windows = playerwin::PlayerWindows::instance();
    // The procedure is static, so it finds its manager through the window's property. Without that
    // property, the call goes straight to the default procedure.
    auto* mgr = static_cast<CKivoroMgr*>(windows.getProp(window, kManagerProp));
    const playerwin::WindowProc previous = mgr ? mgr->previousProc_ : nullptr;
    if (mgr) mgr->windowPosChanged(pos);
    windows.callWindowProc(previous ? previous : &playerwin::PlayerWindows::defWindowProc, window,
                           pos);
}

void CKivoroMgr::windowPosChanged(const playerwin::WindowPos& pos) {
    using namespace playerwin;
    // Hiding only sets the flag; the next idle report sends the hidden placeholder, and nothing is
    // queued while hidden.
    if (pos.flags & kSwpHideWindow) {
        hidden_ = true;
        return;
    }
    if (pos.flags & kSwpShowWindow) hidden_ = false;
    // A pure move (same size, same stacking) waits for the idle poll.
    const bool restacked = !(pos.flags & kSwpNoZOrder);
    // True only when neither kSwpNoSize nor kSwpNoMove is set. A resize with kSwpNoMove and
    // kSwpNoZOrder set is therefore not queued and waits for the idle poll.
    const bool movedAndSized = !(pos.flags & (kSwpNoSize | kSwpNoMove));
    if (!hidden_ && (restacked || movedAndSized)) g_rectQueue.push({pos.x, pos.y, pos.cx, pos.cy});
    ShowState state = ShowState::kNormal;
    if (!windows_.getPlacement(playerWindow_, &state)) {
        utl::syslog(utl::kLogErr, "%s: GetWindowPlacement() error", "CKivoroMgr::_ITunesWndProc");
        return;
    }
    // The main program docks differently beside a maximised player: it hears
    // at once, past the queue and the echo counters.
    if (state == ShowState::kMaximized)
        _sendIPC(ikivoro::playerMovedXml({pos.x, pos.y, pos.cx, pos.cy}, true));
}

void CKivoroMgr::startTimer() {
    // Stopping first keeps at most one timer per manager.
    stopTimer();
    timer_ = windows_.setTimer(kTrackIntervalMs, [this] { timerCallback(); });
}

void CKivoroMgr::stopTimer() {
    if (timer_) windows_.killTimer(timer_);
    timer_ = 0;
}

void CKivoroMgr::timerCallback() {
    // An empty queue costs one atomic read per tick.
    const std::size_t queued = g_rectQueue.size();
    if (queued == 0) return;
    // The timer is stopped while reporting and restarted afterwards, so the next tick comes 75 ms
    // after this one ends.
    stopTimer();
    ikivoro::PlayerRect newest;
    // Only the newest rectangle is reported; the older ones it covers are dropped below.
    if (g_rectQueue.newest(&newest)) TrackKivoro(newest.x, newest.y, newest.width, newest.height);
    // Only what was there when the tick began: a change queued meanwhile
    // waits for the next tick.
    g_rectQueue.dropOldest(queued);
    startTimer();
}
