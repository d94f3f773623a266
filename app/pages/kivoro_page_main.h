#pragma once
// CKivoroPageMain: the main page. It is the browser page that shows the web
// user interface (CKivoroPageBrowser, its channel linked under the bridge
// name "PipeKivoro") and the "Main" controller of the main window: it sends
// "audioPlayed" for 273 and "audioPaused" for 274 and ignores every other
// code. A failure to create the browser host reaches the application as
// kvapp::BrowserHostFailure.
//
// Threads: the main thread, except ApplicationNotify and the sends, which
// run on the thread that raised the code; the sends only reach the page
// bridge, which locks on its own.
// Ownership: the main window owns the page (as its last controller). The
// page owns its page services (declared first, so they outlive the browser
// page's own destruction) and borrows the control factory, which lives for
// the process.
#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "app/browser/page_browser.h"
#include "app/pages/app_page_services.h"
#include "app/window/main_page.h"

class CKivoroApp;
class CKivoroParent;

namespace kvapp::detail {
// Holds the page services so that they are made before, and go after, the
// browser page that borrows them.
struct PageServicesHolder {
    PageServicesHolder(CKivoroApp& app, CKivoroParent& window) : pageServices(app, window) {}
    AppPageServices pageServices;
};
}  // namespace kvapp::detail

class CKivoroPageMain final : private kvapp::detail::PageServicesHolder,
                              public kvbrowser::CKivoroPageBrowser,
                              public kvapp::MainPage,
                              public juce::FileDragAndDropTarget {
public:
    static constexpr const char* kBridgeName = "PipeKivoro";
    static constexpr const char* kPlayerName = "thePlayer";

    CKivoroPageMain(CKivoroApp& app, CKivoroParent& window, const std::string& startAddress,
                    ole::IControlFactory& controls);
    ~CKivoroPageMain() override;

    // kvapp::MainPage (and CKivoroPageBrowser)
    juce::Component& component() override { return *this; }
    // Throws kvapp::BrowserHostFailure when the browser host cannot be made.
    void createBrowser() override;
    bool navigate(const std::string& address) override;
    std::string currentAddress() const override { return getCurrentAddress(); }
    kvapp::PageBridge* bridge() override { return pageServices.pageBridge(); }
    bool acceptDroppedFiles(const std::vector<std::string>& paths) override;

    // I_KivoroUIController
    void ApplicationNotify(int code) override;

    // juce::FileDragAndDropTarget: logs each path and takes the drop.
    bool isInterestedInFileDrag(const juce::StringArray&) override { return true; }
    void filesDropped(const juce::StringArray& files, int x, int y) override;
};
