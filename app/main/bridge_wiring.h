#pragma once
// The application's side of the page bridge: the services the bridge and
// the UI method calls reach through I_BridgeServices.
//
// Threads: as I_BridgeServices says; every call forwards to the application
// object or the main window, which guard their own state. A player handed
// out by connectPlayer is used and released on the thread that asked for it.
#include <string>

#include "app/bridge/bridge_services.h"

class CKivoroApp;

namespace kvapp {

class AppBridgeServices final : public I_BridgeServices {
public:
    explicit AppBridgeServices(CKivoroApp& app) : app_(app) {}

    void notifyApplication(int code) override;
    // Asks the main window's controllers; without a window nobody takes it.
    bool takesPageEvent(int code) override;
    void handleMethodCall(const juce::String& name, const juce::String& id,
                          const JSONObject& value) override;
    bool getBoolPreference(const juce::String& key) override;
    juce::String getStringPreference(const juce::String& key) override;
    void setPreferencesFromPage(const JSONObject& preferences) override;
    juce::String getUserSetting(const juce::String& key) override;
    juce::String getVersionLabel() override;
    juce::String getBuildStamp() override;
    juce::File getUserAppDataFolder() override;
    bool isMiniPlayerMode() override;
    std::unique_ptr<I_BridgePlayer> connectPlayer() override;
    void startLibraryImport() override;
    void sendMethodResponse(const JSONObject& result) override;
    void setMiniPlayerMode() override;

private:
    CKivoroApp& app_;
};

// The page's preferences object as JSON text (the "preferences" message).
std::string buildPagePreferencesJson();

}  // namespace kvapp
