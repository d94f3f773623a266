/*
 * Supplies the page's version label and build date, and escapes text for single-quoted page script
 * strings.
 */
#include "app/bridge/page_version.h"

#include <cstdlib>
#include <cstring>

#include "app/bridge/bridge_services.h"
#include "utl/juce/juce_text.h"
#include "utl/log/syslog.h"

namespace {

void replaceFromEnvironment(const char* name, juce::String& value) {
    const char* forced = std::getenv(name);
    // An unset or empty variable leaves the value as it was.
    if (forced == nullptr || forced[0] == '\0')
        return;
    // A broken value is ignored rather than shown to the page half decoded.
    if (!utl::juceStringFromUtf8(forced, std::strlen(forced), &value))
        utl::syslog(utl::kLogErr, "%s: ignoring %s: not valid UTF-8", "getPageVersion", name);
}

}  // namespace

// Each source overrides the one before it: services first, then the ForceVersion and
// ForceBuildDate user settings, then the environment. With no services and no variables set, both
// values stay empty.
void getPageVersion(juce::String& version, juce::String& buildDate) {
    version.clear();
    buildDate.clear();
    if (I_BridgeServices* services = getBridgeServices()) {
        version = services->getVersionLabel();
        buildDate = services->getBuildStamp();
        const juce::String forcedVersion = services->getUserSetting("ForceVersion");
        const juce::String forcedDate = services->getUserSetting("ForceBuildDate");
        if (forcedVersion.isNotEmpty())
            version = forcedVersion;
        if (forcedDate.isNotEmpty())
            buildDate = forcedDate;
    }
    replaceFromEnvironment("KIVORO_FORCE_VERSION_STRING", version);
    replaceFromEnvironment("KIVORO_FORCE_BUILDDATE_STRING", buildDate);
}

juce::String escapeForPageScript(const juce::String& text) {
    return text.replace("\\", "\\\\").replace("'", "\\'");
}
