/*
 * Forwards to the process-wide browser embedding; init succeeds when initMozillaBridge, given the
 * program's back-end bridge, returns nonzero.
 */
#include "app/pages/browser_engine.h"

#include "app/bridge/back_end_bridge.h"
#include "app/browser/mozilla_bridge.h"
#include "app/browser/trusted_domains.h"

namespace kvapp {

bool XulBrowserEngine::init() { return kvbrowser::initMozillaBridge(&getBackEndBridge()) != 0; }

void XulBrowserEngine::addTrustedDomains(const std::string& domains) {
    kvbrowser::addTrustedXpconnectDomains(domains);
}

void XulBrowserEngine::term() { kvbrowser::termMozillaBridge(); }

}  // namespace kvapp
