/*
 * Passes the page's requests to the application and the main window, and builds the page's bridge
 * object together with the PageBridge view the window uses. The sends go through
 * withMainPageBridge, not pageBridge_, so they reach a page only while a bridge is published.
 */
#include "app/pages/app_page_services.h"

#include "app/bridge/kivoro_xpcom.h"
#include "app/pages/xpcom_page_bridge.h"
#include "app/shell/kivoro_app.h"
#include "app/window/kivoro_parent.h"
#include "app/window/page_bridge.h"
#include "utl/juce/juce_text.h"

namespace kvapp {

namespace {

// The page's bridge object with the window's view of it.
struct BridgeHolder final : kvbrowser::I_PageBridgeObject {
    explicit BridgeHolder(const std::string& name)
        : xpcom(utl::juceStringOrEmpty(name, "AppPageServices::createPageBridge")), bridge(xpcom) {}
    CKivoroXpcom xpcom;
    XpcomPageBridge bridge;
};

}  // namespace

std::unique_ptr<kvbrowser::I_PageBridgeObject> AppPageServices::createPageBridge(
    const std::string& bridgeName) {
    auto holder = std::make_unique<BridgeHolder>(bridgeName);
    // Recorded before the holder passes to the page. The pointer stays valid because moving the
    // unique_ptr does not move the heap object.
    pageBridge_ = &holder->bridge;
    return holder;
}

void AppPageServices::sendMessage(const std::string& message, const std::string& payload) {
    withMainPageBridge([&](PageBridge& b) { b.sendMessage(message, payload); });
}

void AppPageServices::sendJSONMessage(const std::string& message, const std::string& jsonText) {
    withMainPageBridge([&](PageBridge& b) { b.sendJSONMessage(message, jsonText); });
}

// An event is a message with an empty payload.
void AppPageServices::sendEvent(const std::string& message) { sendMessage(message, ""); }

kvbrowser::TrackRecord AppPageServices::getCurrentTrack() { return window_.getCurrentTrack(); }

void AppPageServices::bringMainWindowToFront() { window_.toFront(true); }

void AppPageServices::notifyApplication(int code) { app_.notifyApplication(code); }

std::string AppPageServices::getUserSetting(const std::string& key) {
    return app_.getUserSetting(key);
}

}  // namespace kvapp
