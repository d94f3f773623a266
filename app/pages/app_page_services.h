#pragma once
// AppPageServices: what the main page and its browser host need of the
// program (kvbrowser::I_PageServices), wired to the application object, the
// main window and the process-wide page bridge.
//
// Threads: createPageBridge, the window calls and notifyApplication on the
// main thread; the sends from any thread, through the process-wide page
// bridge and under its publication lock (nothing is sent before the window
// has published the bridge, or after it has withdrawn it).
// Ownership: borrows the application and the window, which outlive the
// page; the bridge object it creates is owned by the page (through the
// returned holder), and pageBridge() is valid while the page keeps it.
#include <memory>
#include <string>

#include "app/browser/page_services.h"

class CKivoroApp;
class CKivoroParent;

namespace kvapp {

class PageBridge;

class AppPageServices final : public kvbrowser::I_PageServices {
public:
    AppPageServices(CKivoroApp& app, CKivoroParent& window) : app_(app), window_(window) {}

    std::unique_ptr<kvbrowser::I_PageBridgeObject> createPageBridge(
        const std::string& bridgeName) override;
    void sendMessage(const std::string& message, const std::string& payload) override;
    void sendJSONMessage(const std::string& message, const std::string& jsonText) override;
    void sendEvent(const std::string& message) override;
    kvbrowser::TrackRecord getCurrentTrack() override;
    void bringMainWindowToFront() override;
    void notifyApplication(int code) override;
    std::string getUserSetting(const std::string& key) override;

    // The bridge of the page's bridge object, null before createPageBridge.
    PageBridge* pageBridge() const { return pageBridge_; }

private:
    CKivoroApp& app_;
    CKivoroParent& window_;
    PageBridge* pageBridge_ = nullptr;  // inside the holder the page owns
};

}  // namespace kvapp
