#pragma once
// XulBrowserEngine: the application's BrowserEngine seam over the browser
// engine's start-up: initMozillaBridge with the program's back end,
// addTrustedXpconnectDomains and termMozillaBridge.
//
// Threads: the main thread, at start-up and shutdown. The embedding state
// is process-wide (app/browser/mozilla_bridge.h); this object holds none.
#include "app/shell/collaborators.h"

namespace kvapp {

class XulBrowserEngine final : public BrowserEngine {
public:
    bool init() override;
    void addTrustedDomains(const std::string& domains) override;
    void term() override;
};

}  // namespace kvapp
