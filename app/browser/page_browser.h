#pragma once
// CKivoroPageBrowser: a page that shows the web user interface: it creates
// the browser host and the page's bridge once, navigates the host, and
// offers the sends through which the rest of the program talks to the page.
//
// Threads: the main thread, except the send operations, which worker
// threads call too; those only reach the page services' sends, which lock
// on their own.
// Ownership: owns its host and its bridge object; borrows the control
// factory and the page services, which outlive it.
#include <memory>
#include <string>

#include "app/browser/ax_host_win.h"
#include "app/browser/client_page.h"
#include "app/browser/page_services.h"

class JSONValue;

namespace kvbrowser {

// A listener with one notification without arguments.
class I_SimpleListener {
public:
    virtual ~I_SimpleListener() = default;
    virtual void notify() = 0;
};

class CKivoroPageBrowser : public CKivoroClientPage, public I_SimpleListener {
public:
    CKivoroPageBrowser(const std::string& startAddress, ole::IControlFactory& controls,
                       I_PageServices& services);
    ~CKivoroPageBrowser() override;

    // Creates the host, the bridge and the control once, and navigates to
    // the start address. Throws CAxHostWinException when the control cannot
    // be created (the page is then left without a host).
    virtual void createBrowser();
    // An empty address stands for the start address. False without a host or
    // an address.
    virtual bool navigate(const std::string& address);
    virtual void onPageHidden() {}
    // Sends "audioPlayed" with the main window's current track; both
    // arguments are ignored.
    virtual void sendAudioPlayed(const std::string& playerName, const TrackRecord& record);
    virtual void sendAudioPaused(const std::string& playerName);
    // The JSON text of an object or a string.
    virtual void sendJSON(const std::string& message, const JSONValue& value);
    virtual void sendText(const std::string& message, const std::string& text);

    // Width, and height minus the 2-pixel frame.
    bool getBrowserSize(int& width, int& height) const;

    void setBridgeName(const std::string& name) { bridgeName_ = name; }
    const std::string& getBridgeName() const { return bridgeName_; }
    const std::string& getStartAddress() const { return startAddress_; }
    const std::string& getCurrentAddress() const { return currentAddress_; }
    CWebBrowserBase* getHost() const { return host_.get(); }
    CAxHostWin* getAxHost() const { return axHost_; }

    // CKivoroClientPage
    bool isTransient() override { return false; }
    bool getPageName(std::string& name) override;
    bool wantsExclusiveFocus() override { return false; }
    void resized() override;
    // I_SimpleListener: brings the main window to the front.
    void notify() override;

private:
    const std::string startAddress_;
    std::string currentAddress_;
    std::string bridgeName_;
    std::string pageName_ = "Main";
    ole::IControlFactory& controls_;
    I_PageServices& services_;
    std::unique_ptr<I_PageBridgeObject> bridge_;
    std::unique_ptr<CWebBrowserBase> host_;
    CAxHostWin* axHost_ = nullptr;  // host_ as what it is
};

// The "audioPlayed" payload for a track record:
// {"track": {"artist", "album", "trackTitle", "genre", "year", "trackNumber",
// "trackId"}}, empty texts for missing values.
std::string makeAudioPlayedJson(const TrackRecord& track);

}  // namespace kvbrowser
