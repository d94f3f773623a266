#include "app/window/kivoro_controller_prefs.h"

#include <json-c/json.h>

#include "app/shell/kivoro_app.h"
#include "app/window/page_bridge.h"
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
    if (!bridge_->popMessage(&message, &payload, &channel)) return;

    json_tokener* tok = json_tokener_new();
    json_object* root = json_tokener_parse_ex(tok, payload.c_str(), static_cast<int>(payload.size()));
    const bool complete = json_tokener_get_error(tok) == json_tokener_success &&
                          json_tokener_get_parse_end(tok) == payload.size();
    json_tokener_free(tok);
    if (!root || !complete) {
        utl::syslog(utl::kLogErr, "%s: invalid setPrererences payload: %s", kFn, payload.c_str());
        json_object_put(root);
        return;
    }
    if (!json_object_is_type(root, json_type_object)) {
        json_object_put(root);
        return;
    }

    json_object* serial = nullptr;
    if (json_object_object_get_ex(root, "serialNumber", &serial) &&
        json_object_is_type(serial, json_type_string) && json_object_get_string_len(serial) > 0) {
        app_.setUserSetting("Serial", json_object_get_string(serial));
        if (auto* settings = app_.getUserSettings()) settings->saveIfNeeded();
        if (!app_.isLoggedInToService()) app_.initServices();
        if (app_.isLoggedInToService()) {
            app_.notifyApplication(304);
            app_.notifyApplication(528);
        }
    }

    std::vector<std::pair<std::string, std::string>> members;
    json_object_object_foreach(root, key, value) {
        // A string member gives its text, any other member its JSON text.
        const char* text = value == nullptr ? "null"
                           : json_object_is_type(value, json_type_string)
                               ? json_object_get_string(value)
                               : json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN |
                                                                           JSON_C_TO_STRING_NOSLASHESCAPE);
        members.emplace_back(key, text ? text : "");
    }
    json_object_put(root);
    app_.setPreferencesFromPage(members);
}
