#include "app/main/bridge_wiring.h"

#include "app/bridge/kivoro_xpcom.h"
#include "app/bridge/kivoro_xpcom_method_call.h"
#include "app/json/json_object.h"
#include "app/shell/kivoro_app.h"
#include "app/shell/program_info.h"
#include "app/utils/system_access.h"
#include "app/window/kivoro_parent.h"
#include "utl/log/syslog.h"
#include "utl/sys/version.h"

namespace kvapp {

namespace {
juce::String fromUtf8(const std::string& s) { return juce::String::fromUTF8(s.c_str()); }

CKivoroParent* parentOf(CKivoroApp& app) {
    return dynamic_cast<CKivoroParent*>(app.getMainWindow());
}
}  // namespace

void AppBridgeServices::notifyApplication(int code) { app_.notifyApplication(code); }

void AppBridgeServices::handleMethodCall(const juce::String& name, const juce::String& id,
                                         const JSONObject& value) {
    KivoroXpcomMethodCall::handleMethodCall(name, id, value);
}

bool AppBridgeServices::getBoolPreference(const juce::String& key) {
    return app_.getBoolPreference(key.toStdString());
}

juce::String AppBridgeServices::getStringPreference(const juce::String& key) {
    return fromUtf8(app_.getStringPreference(key.toStdString()));
}

void AppBridgeServices::setPreferencesFromPage(const JSONObject& preferences) {
    juce::StringArray keys;
    preferences.getKeys(keys);
    std::vector<std::pair<std::string, std::string>> members;
    for (const auto& key : keys)
        members.emplace_back(key.toStdString(), preferences.getString(key).toStdString());
    app_.setPreferencesFromPage(members);
}

juce::String AppBridgeServices::getUserSetting(const juce::String& key) {
    return fromUtf8(app_.getUserSetting(key.toStdString()));
}

juce::String AppBridgeServices::getVersionLabel() { return fromUtf8(programVersion()); }

juce::String AppBridgeServices::getBuildStamp() { return juce::String(utl::build_stamp()); }

juce::File AppBridgeServices::getUserAppDataFolder() {
    return juce::File(fromUtf8(userAppDataFolder()));
}

bool AppBridgeServices::isMiniPlayerMode() { return app_.isMiniPlayerMode(); }

std::unique_ptr<I_BridgePlayer> AppBridgeServices::connectPlayer() {
    // The player's playback control reaches the page once the media-player
    // interface is wired into this build.
    utl::syslog(utl::kLogErr, "%s: the player connection is not available in this build",
                "AppBridgeServices::connectPlayer");
    return nullptr;
}

void AppBridgeServices::startLibraryImport() { app_.startLibraryImport(); }

void AppBridgeServices::sendMethodResponse(const JSONObject& result) {
    if (CKivoroParent* parent = parentOf(app_))
        parent->sendMethodResponse(result.toString().toStdString());
}

void AppBridgeServices::setMiniPlayerMode() {
    if (CKivoroParent* parent = parentOf(app_)) parent->setMiniPlayerMode();
}

bool XpcomPageBridge::sendMessage(const std::string& message, const std::string& payload) {
    return xpcom_.sendMessage(fromUtf8(message), fromUtf8(payload));
}

bool XpcomPageBridge::sendJSONMessage(const std::string& message, const std::string& json) {
    // The bridge sends a JSON value's text as the payload.
    return xpcom_.sendMessage(fromUtf8(message), fromUtf8(json));
}

bool XpcomPageBridge::popMessage(std::string* message, std::string* payload,
                                 std::string* channel) {
    juce::String m, p, c;
    if (!xpcom_.popMessage(m, p, c)) return false;
    *message = m.toStdString();
    *payload = p.toStdString();
    *channel = c.toStdString();
    return true;
}

std::string buildPagePreferencesJson() {
    JSONObject prefs;
    KivoroXpcomMethodCall::_getPreferences(prefs);
    return prefs.toString().toStdString();
}

}  // namespace kvapp
