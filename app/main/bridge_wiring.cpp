#include "app/main/bridge_wiring.h"

#include "app/bridge/kivoro_xpcom_method_call.h"
#include "app/json/json_object.h"
#include "app/shell/kivoro_app.h"
#include "app/shell/program_info.h"
#include "app/utils/system_access.h"
#include "app/window/kivoro_parent.h"
#include "library/player/kivoro_client_player.h"
#include "utl/juce/juce_text.h"
#include "utl/log/syslog.h"
#include "utl/sys/version.h"

namespace kvapp {

namespace {
// Settings values and paths come from files the user owns: checked, and
// built with their length.
juce::String fromUtf8(const std::string& s) {
    return utl::juceStringOrEmpty(s, "AppBridgeServices");
}

// Runs use with the program's window, unless shutdown has closed it: the
// page's answers may come from the importer's or the drop thread.
void withParent(CKivoroApp& app, const std::function<void(CKivoroParent&)>& use) {
    app.withMainWindow([&use](kvapp::MainWindow& window) {
        if (auto* parent = dynamic_cast<CKivoroParent*>(&window)) use(*parent);
    });
}

// One connection to the player for the UI method calls; gives the player
// back to the application when it goes.
class ConnectedBridgePlayer final : public I_BridgePlayer {
public:
    ConnectedBridgePlayer(CKivoroApp& app, CKivoroClientPlayer* player)
        : app_(app), player_(player) {}
    ~ConnectedBridgePlayer() override { app_.releasePlayer(player_); }
    ConnectedBridgePlayer(const ConnectedBridgePlayer&) = delete;
    ConnectedBridgePlayer& operator=(const ConnectedBridgePlayer&) = delete;

    bool isPlaying() override { return player_->isPlaying(); }
    bool Play() override { return player_->Play(); }
    bool PlayFile(const juce::String& path) override { return player_->PlayFile(path); }
    bool Pause() override { return player_->Pause(); }
    bool Stop() override { return player_->Stop(); }
    bool GetCurrentMediaInfo(juce::StringPairArray& record) override {
        return player_->GetCurrentMediaInfo(record);
    }

private:
    CKivoroApp& app_;
    CKivoroClientPlayer* player_;  // one reference, given back by the destructor
};

}  // namespace

void AppBridgeServices::notifyApplication(int code) { app_.notifyApplication(code); }

bool AppBridgeServices::takesPageEvent(int code) {
    bool takes = false;
    app_.withMainWindow([&](kvapp::MainWindow& window) { takes = window.takesPageEvent(code); });
    return takes;
}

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
    // The application's connected-player service: null unless the plug-in
    // has announced the player, three tries to connect otherwise.
    CKivoroClientPlayer* player = app_.GetConnectedPlayer();
    if (!player) return nullptr;
    return std::make_unique<ConnectedBridgePlayer>(app_, player);
}

void AppBridgeServices::startLibraryImport() { app_.startLibraryImport(); }

void AppBridgeServices::sendMethodResponse(const JSONObject& result) {
    const std::string json = result.toString().toStdString();
    withParent(app_, [&json](CKivoroParent& parent) { parent.sendMethodResponse(json); });
}

void AppBridgeServices::setMiniPlayerMode() {
    withParent(app_, [](CKivoroParent& parent) { parent.setMiniPlayerMode(); });
}

std::string buildPagePreferencesJson() {
    JSONObject prefs;
    KivoroXpcomMethodCall::_getPreferences(prefs);
    return prefs.toString().toStdString();
}

}  // namespace kvapp
