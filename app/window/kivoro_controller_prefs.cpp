/*
 * Routes three notification codes. The menu click and the preferences tab load go to the page
 * through the bridge given at construction. The page's set-preferences event is handled by popping
 * its queued message, parsing it, logging in with a new serial number and storing every storable
 * member. Without a bridge, nothing is sent or popped.
 */
#include "app/window/kivoro_controller_prefs.h"

#include "app/json/json_parser.h"
#include "app/json/page_preferences.h"
#include "app/json/page_text.h"
#include "app/shell/kivoro_app.h"
#include "app/window/page_bridge.h"
#include "utl/juce/juce_text.h"
#include "utl/log/syslog.h"

KivoroControllerPrefs::KivoroControllerPrefs(CKivoroApp& app, kvapp::PageBridge* bridge,
                                             kvapp::PreferencesJsonBuilder buildPreferences)
    : app_(app), bridge_(bridge), buildPreferences_(std::move(buildPreferences)) {}

void KivoroControllerPrefs::ApplicationNotify(int code) {
    static const char* kFn = "KivoroControllerPrefs::ApplicationNotify";
    switch (code) {
        case 320:
            if (bridge_) bridge_->sendJSONMessage("menuClick", "\"preferences\"");
            break;
        case 548:
            // With an empty builder the tab gets no preferences: the failure is logged and nothing
            // is sent.
            if (!buildPreferences_) {
                utl::syslog(utl::kLogErr, "%s: the page's preferences are not available in this build",
                            kFn);
                break;
            }
            if (bridge_) bridge_->sendJSONMessage("preferences", buildPreferences_());
            break;
        case 513:
            storePagePreferences();
            break;
        default:
            break;
    }
}

void KivoroControllerPrefs::storePagePreferences() {
    static const char* kFn = "KivoroControllerPrefs::ApplicationNotify";
    if (!bridge_) return;
    std::string message, payload, channel;
    // The event's payload waits in the bridge's queue. When nothing is queued there is nothing to
    // store.
    if (!bridge_->popMessage(&message, &payload, &channel)) return;

    juce::String text;
    JSONObject parsed;
    if (!utl::juceStringFromUtf8(payload, &text) || JSONParser::parse(text, parsed) != 0) {
        utl::syslog(utl::kLogErr, "%s: invalid setPrererences payload: %s", kFn,
                    pagetext::isPrivate(payload.c_str()) ? pagetext::kPrivateMessage
                                                         : payload.c_str());
        return;
    }
    JSONObject preferences;
    if (!parsed.getObject(JSONParser::RESULT, preferences)) return;  // not an object

    // A key with a NUL is refused with the other members below: never used cut short.
    std::string serial;
    // The serial is used only when present, non-empty and free of NUL. Services are started only
    // when not yet logged in, and the two notifications follow only a login that succeeded.
    if (preferences.getUTF8("serialNumber", serial) && !serial.empty() &&
        serial.find('\0') == std::string::npos) {
        app_.setUserSetting("Serial", serial);
        if (auto* settings = app_.getUserSettings()) settings->saveIfNeeded();
        if (!app_.isLoggedInToService()) app_.initServices();
        if (app_.isLoggedInToService()) {
            app_.notifyApplication(304);
            app_.notifyApplication(528);
        }
    }
    // This runs whether or not a serial was given.
    app_.setPreferencesFromPage(pageprefs::storableMembers(preferences, kFn));
}
