#pragma once
// CAxHostWin: the component that hosts the browser control. It creates the
// control by class ID through a control factory, hands it the bridge name,
// the development folders and the runtime folder, navigates it, and filters
// the files dropped on it.
//
// Threads: the main thread. Ownership: owns the control (one reference),
// its child component and its client site (one reference); borrows the
// factory, the page services and the drop filter, which outlive it.
#include <juce_gui_basics/juce_gui_basics.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/browser/ax_host_client_site.h"
#include "app/browser/drop_filter.h"
#include "app/browser/page_services.h"
#include "app/browser/web_browser_base.h"
#include "platform/browser/control/browser_control.h"
#include "platform/browser/glue/com_ptr.h"

namespace kvbrowser {

class CAxHostWinException : public std::runtime_error {
public:
    CAxHostWinException() : std::runtime_error("AxHost creation failure") {}
};

class CAxHostWin : public CWebBrowserBase, public juce::FileDragAndDropTarget {
public:
    // Loads the allowed drop extensions (once per process).
    CAxHostWin(ole::IControlFactory& controls, I_PageServices& services,
               DropFilter& dropFilter = DropFilter::instance());
    ~CAxHostWin() override;

    bool createControl(const std::string& bridgeName) override;
    void destroyControl() override;
    // Always false; does nothing with "KIVORO_USE_URL_TXT" = "1" or without
    // the custom interface.
    bool navigate(const std::string& address) override;

    // Passed straight to the control's methods 13, 14, 16, 15, 17 and 18.
    void method13();
    void method14();
    void method16();
    void method15();
    void method17(const std::string& argument);
    void method18(const std::string& argument);

    // True when at least one path was accepted (the list is then replaced).
    bool acceptDroppedFiles(const std::vector<std::string>& paths);

    // juce::Component
    void parentSizeChanged() override;
    void resized() override;
    // juce::FileDragAndDropTarget
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    juce::Component& controlComponent() { return controlComponent_; }
    bool hasCustomInterface() const { return static_cast<bool>(custom_); }
    CAxHostClientSite& clientSite() { return *site_; }

private:
    ole::IControlFactory& controls_;
    I_PageServices& services_;
    DropFilter& dropFilter_;
    juce::Component controlComponent_;
    CAxHostClientSite* site_;  // one reference, released in the destructor
    xpc::ComPtr<ole::IUnknown> control_;
    xpc::ComPtr<ole::IKivoroBrowserControl> custom_;

    JUCE_DECLARE_NON_COPYABLE(CAxHostWin)
};

}  // namespace kvbrowser
