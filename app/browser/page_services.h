#pragma once
// What the browser pages and their host need of the rest of the program:
// the page's bridge object, the process-wide bridge's sends, the main
// window, the notification entry and the user settings. The program's entry
// wires the real ones; tests wire a recording fake.
//
// Threads: createPageBridge, the main-window calls and notifyApplication on
// the main thread; the sends from any thread.
#include <map>
#include <memory>
#include <string>

namespace kvbrowser {

// The bridge object a page owns (the program's CKivoroXpcom); the page only
// keeps it alive.
class I_PageBridgeObject {
public:
    virtual ~I_PageBridgeObject() = default;
};

// A track record: text values by field name ("TrackArtist", "Year", ...).
using TrackRecord = std::map<std::string, std::string>;

class I_PageServices {
public:
    virtual ~I_PageServices() = default;

    // The page's bridge under its bridge name.
    virtual std::unique_ptr<I_PageBridgeObject> createPageBridge(const std::string& bridgeName) = 0;

    // Through the process-wide page bridge; nothing when there is none.
    virtual void sendMessage(const std::string& message, const std::string& payload) = 0;
    virtual void sendJSONMessage(const std::string& message, const std::string& jsonText) = 0;
    virtual void sendEvent(const std::string& message) = 0;

    // The main window's current track.
    virtual TrackRecord getCurrentTrack() = 0;
    // Brings the main window to the front with the focus.
    virtual void bringMainWindowToFront() = 0;
    // The application's notification entry.
    virtual void notifyApplication(int code) = 0;
    // A user setting; empty when missing.
    virtual std::string getUserSetting(const std::string& key) = 0;
};

// Notification raised when a drop was accepted.
constexpr int kNotifyFilesDropped = 288;

}  // namespace kvbrowser
