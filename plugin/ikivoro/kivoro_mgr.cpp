#include "plugin/ikivoro/kivoro_mgr.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/win/desktop/process.h"
#include "plugin/core/launcher.h"
#include "utl/log/syslog.h"
#include "utl/sys/admin.h"

bool g_helloPending = true;

namespace {

constexpr const char* kPipeName = "KivoroApp_IPCPipe";

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void logAdminStatus() {
    int isAdmin = 0;
    if (utl::utl_running_as_admin_self(&isAdmin))
        utl::syslog(utl::kLogErr, "%s: %s running in admin group", "CKivoroMgr::_logAdminStatus",
                    isAdmin ? "" : "not");
    else
        utl::syslog(utl::kLogErr, "%s: unable to determine whether running in admin group or not",
                    "CKivoroMgr::_logAdminStatus");
}

}  // namespace

CKivoroMgr::CKivoroMgr()
    : reporter_([this](const ikivoro::PlayerRect& r) {
          return _sendIPC(ikivoro::playerMovedXml(r, false));
      }) {
    // The desktop the player's window lives on (shared through a file when
    // KV_DESKTOP_FILE names one).
    const char* desktopFile = std::getenv("KV_DESKTOP_FILE");
    desktop_ = std::make_unique<desktop::StandInDesktop>(desktopFile ? desktopFile : "");
    // The library may stay loaded between two initialisations: a new
    // manager always says hello at its first connection.
    g_helloPending = true;
    utl::openlog("iKivoro", utl::kLogPid, 0);
    utl::setlogmask(63);
    logAdminStatus();
}

CKivoroMgr::~CKivoroMgr() {
    channel_.disconnect();
    utl::closelog();
}

int CKivoroMgr::LaunchKivoro() {
    return ikivoro::launchKivoro(desktop::systemProcessRunner());
}

void CKivoroMgr::idle() {
    handleEvents();
    DockKivoro();
    // A connection that went without our asking means the main program
    // went; when one starts again it must hear hello, even if the very next
    // attempt connects.
    if (!channel_.isConnected() && wasConnected_) {
        wasConnected_ = false;
        g_helloPending = true;
    }
    if (!channel_.isConnected() && !_KivoroConnect(true)) {
        g_helloPending = true;
        return;
    }
    if (g_helloPending) {
        if (_sendIPC(ikivoro::playerHelloXml())) g_helloPending = false;
    }
}

bool CKivoroMgr::_KivoroConnect(bool connect) {
    static const char* const kFn = "CKivoroMgr::_KivoroConnect";
    if (!connect) {
        wasConnected_ = false;
        channel_.disconnect();
        reporter_.resetCounters();
        utl::syslog(utl::kLogDebug, "%s: disconnected from KivoroApp", kFn);
        return true;
    }
    if (channel_.isConnected()) {
        utl::syslog(utl::kLogDebug, "%s: already connected", kFn);
        return true;
    }
    reporter_.resetCounters();
    if (!channel_.connectToPipe(kPipeName)) {
        channel_.disconnect();
        return false;
    }
    utl::syslog(utl::kLogDebug, "%s: connected to KivoroApp", kFn);
    reporter_.connected();
    wasConnected_ = true;
    return true;
}

bool CKivoroMgr::_sendIPC(const std::string& xmlText) {
    if (xmlText.empty() || !channel_.isConnected()) return true;
    return channel_.sendMessage(ikivoro::toPipeBody(xmlText));
}

void CKivoroMgr::connectionMade() {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    events_.push_back({EventKind::kMade, {}});
}

void CKivoroMgr::connectionLost() {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    events_.push_back({EventKind::kLost, {}});
}

void CKivoroMgr::messageReceived(const std::string& body) {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    events_.push_back({EventKind::kMessage, body});
}

void CKivoroMgr::handleEvents() {
    std::deque<Event> events;
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        events.swap(events_);
    }
    for (const Event& e : events) {
        if (e.kind == EventKind::kMade)
            utl::syslog(utl::kLogDebug, "%s: connectionMade", "CKivoroMgr::connectionMade");
        else if (e.kind == EventKind::kLost)
            utl::syslog(utl::kLogDebug, "%s: connectionLost", "CKivoroMgr::connectionLost");
        else
            handleCommand(e.body);
    }
}

void CKivoroMgr::handleCommand(const std::string& command) {
    if (command == "appBroughtToFront") {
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

void CKivoroMgr::DockKivoro() {
    static const char* const kFn = "CKivoroMgr::DockKivoro";
    const desktop::WindowId window = desktop_->findWindow("iTunes", "iTunes");
    if (!window) {
        utl::syslog(utl::kLogDebug, "%s: did not find iTunes window. retry later",
                    "CKivoroMgr::_ITunesHook");
        return;
    }
    desktop::WindowRect rect;
    if (!desktop_->getRect(window, &rect)) {
        utl::syslog(utl::kLogErr, "%s: GetWindowRect failed", "CKivoroMgr::_ITunesPosition");
        return;
    }
    // A window this low is minimised: it is not followed, and the pipe waits.
    if (rect.height < 50) {
        if (channel_.isConnected()) {
            wasConnected_ = false;
            channel_.disconnect();
        }
        return;
    }
    desktop::ShowState state = desktop::ShowState::kNormal;
    desktop_->getState(window, &state);
    const bool hidden = state == desktop::ShowState::kHidden;
    if (!reporter_.track({rect.x, rect.y, rect.width, rect.height}, hidden, nowMs()) &&
        channel_.isConnected())
        utl::syslog(utl::kLogErr, "%s: unable to track Kivoro", kFn);
}
