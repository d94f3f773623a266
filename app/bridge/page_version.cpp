#include "app/bridge/page_version.h"

#include <cstdlib>

#include "app/bridge/bridge_services.h"

namespace {

void replaceFromEnvironment(const char* name, juce::String& value) {
    const char* forced = std::getenv(name);
    if (forced != nullptr && forced[0] != '\0')
        value = juce::String::fromUTF8(forced);
}

}  // namespace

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
