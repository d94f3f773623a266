#pragma once
// What the browser page needs of the program, wired to the program's real
// bridge, for tests that run the engine stand-in with Vek in-process: the
// application's services are recorded, and method calls are run with their
// answers sent to the page through the main page's bridge.
#include <memory>
#include <string>

#include "app/bridge/kivoro_xpcom.h"
#include "app/browser/page_services.h"
#include "tests/app/bridge/bridge_fakes.h"

namespace kvtest {

class BridgeServices final : public RecordingServices {
public:
    void sendMethodResponse(const JSONObject& result) override {
        RecordingServices::sendMethodResponse(result);
        if (bridge != nullptr) bridge->sendJSONMessage("methodResponse", result);
    }
    CKivoroXpcom* bridge = nullptr;
};

class BridgePageServices final : public kvbrowser::I_PageServices {
public:
    explicit BridgePageServices(BridgeServices& services) : services_(services) {}

    struct BridgeHolder final : kvbrowser::I_PageBridgeObject {
        explicit BridgeHolder(const std::string& name)
            : bridge(juce::String::fromUTF8(name.c_str())) {}
        CKivoroXpcom bridge;
    };

    std::unique_ptr<kvbrowser::I_PageBridgeObject> createPageBridge(
        const std::string& bridgeName) override {
        auto holder = std::make_unique<BridgeHolder>(bridgeName);
        bridge = &holder->bridge;
        services_.bridge = bridge;
        return holder;
    }
    void sendMessage(const std::string& message, const std::string& payload) override {
        if (bridge != nullptr)
            bridge->sendMessage(juce::String::fromUTF8(message.c_str()),
                                juce::String::fromUTF8(payload.c_str()));
    }
    void sendJSONMessage(const std::string& message, const std::string& jsonText) override {
        sendMessage(message, jsonText);
    }
    void sendEvent(const std::string& message) override { sendMessage(message, ""); }
    kvbrowser::TrackRecord getCurrentTrack() override { return {}; }
    void bringMainWindowToFront() override {}
    void notifyApplication(int code) override { services_.notifyApplication(code); }
    std::string getUserSetting(const std::string&) override { return ""; }

    CKivoroXpcom* bridge = nullptr;

private:
    BridgeServices& services_;
};

}  // namespace kvtest
