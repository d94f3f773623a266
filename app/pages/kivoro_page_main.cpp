/*
 * Builds the main page from its page services and the browser page. It turns the browser host's
 * failure into the application's exception type and turns two application codes into player
 * messages to the page. The page services base is constructed first, so pageServices exists when
 * the browser page receives a reference to it.
 */
#include "app/pages/kivoro_page_main.h"

#include "app/browser/ax_host_win.h"
#include "app/shell/collaborators.h"
#include "utl/log/syslog.h"

CKivoroPageMain::CKivoroPageMain(CKivoroApp& app, CKivoroParent& window,
                                 const std::string& startAddress, ole::IControlFactory& controls)
    : PageServicesHolder(app, window),
      kvbrowser::CKivoroPageBrowser(startAddress, controls, pageServices) {
    setName("Main");
    setParentWindow(&window);
    setBridgeName(kBridgeName);
}

CKivoroPageMain::~CKivoroPageMain() {
    utl::syslog(utl::kLogDebug, "%s: the end", "CKivoroPageMain::~CKivoroPageMain");
}

void CKivoroPageMain::createBrowser() {
    try {
        kvbrowser::CKivoroPageBrowser::createBrowser();
    } catch (const kvbrowser::CAxHostWinException& e) {
        // Only CAxHostWinException is translated, and its message is kept; any other exception
        // passes through unchanged.
        throw kvapp::BrowserHostFailure(e.what());
    }
}

bool CKivoroPageMain::navigate(const std::string& address) {
    // An empty address is logged as the start address but passed on empty, so the browser page
    // decides what it loads.
    utl::syslog(utl::kLogDebug, "%s: %s", "CKivoroPageMain::navigate",
                address.empty() ? getStartAddress().c_str() : address.c_str());
    return kvbrowser::CKivoroPageBrowser::navigate(address);
}

bool CKivoroPageMain::acceptDroppedFiles(const std::vector<std::string>& paths) {
    kvbrowser::CAxHostWin* host = getAxHost();
    // Before createBrowser there is no host, so the drop is refused.
    return host != nullptr && host->acceptDroppedFiles(paths);
}

void CKivoroPageMain::ApplicationNotify(int code) {
    switch (code) {
        case 273: sendAudioPlayed(kPlayerName, {}); break;
        case 274: sendAudioPaused(kPlayerName); break;
        default: break;
    }
}

void CKivoroPageMain::filesDropped(const juce::StringArray& files, int, int) {
    for (int i = 0; i < files.size(); ++i)
        utl::syslog(utl::kLogDebug, "%s: %d: %s", "CKivoroPageMain::filesDropped", i,
                    files[i].toRawUTF8());
}
