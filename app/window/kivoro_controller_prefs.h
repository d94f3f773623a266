#pragma once
// KivoroControllerPrefs ("Prefs"): the preferences controller. It answers
// the tray's "preferences" menu click (320) and the preferences tab's load
// (548) on the page, and stores what the page's "onSetPreferences" sends
// (513): a new account key is stored as "Serial" and logged in with, and
// every member becomes a preference.
//
// Threads: main thread (page events and the tray). It keeps the bridge that
// was current when it was made (owned by the main page, which outlives it).
#include "app/window/kivoro_ui_controller.h"
#include "app/window/main_page.h"

class CKivoroApp;

namespace kvapp {
class PageBridge;
}

class KivoroControllerPrefs final : public I_KivoroUIController {
public:
    KivoroControllerPrefs(CKivoroApp& app, kvapp::PageBridge* bridge,
                          kvapp::PreferencesJsonBuilder buildPreferences);
    void ApplicationNotify(int code) override;
    std::string getControllerName() const override { return "Prefs"; }
    // "onSetPreferences" only.
    bool takesPageEvent(int code) const override { return code == 513; }

private:
    void storePagePreferences();

    CKivoroApp& app_;
    kvapp::PageBridge* bridge_;
    kvapp::PreferencesJsonBuilder buildPreferences_;
};
