#pragma once
// The engine preferences that let the program's own pages and the trusted
// service domains call into the browser component.
//
// Threads: the main thread, after the engine has started.
#include <string>

#include "app/browser/browser_runtime_api.h"

namespace kvbrowser {

// Writes the preferences for every domain of `domains` (any separators);
// unavailable services and branches are logged and skipped.
void addTrustedXpconnectDomains(const std::string& domains);
void addTrustedXpconnectDomains(BrowserRuntimeApi& runtime, const std::string& domains);
// The same on a given preference service (null: logged, nothing written).
void addTrustedXpconnectDomains(nsIPrefService* prefs, const std::string& domains);

}  // namespace kvbrowser
