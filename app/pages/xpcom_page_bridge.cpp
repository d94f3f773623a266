#include "app/pages/xpcom_page_bridge.h"

#include "app/bridge/kivoro_xpcom.h"

namespace kvapp {

namespace {
juce::String fromUtf8(const std::string& s) { return juce::String::fromUTF8(s.c_str()); }
}  // namespace

bool XpcomPageBridge::sendMessage(const std::string& message, const std::string& payload) {
    return xpcom_.sendMessage(fromUtf8(message), fromUtf8(payload));
}

bool XpcomPageBridge::sendJSONMessage(const std::string& message, const std::string& json) {
    // The bridge sends a JSON value's text as the payload.
    return xpcom_.sendMessage(fromUtf8(message), fromUtf8(json));
}

bool XpcomPageBridge::popMessage(std::string* message, std::string* payload,
                                 std::string* channel) {
    juce::String m, p, c;
    if (!xpcom_.popMessage(m, p, c)) return false;
    *message = m.toStdString();
    *payload = p.toStdString();
    *channel = c.toStdString();
    return true;
}

}  // namespace kvapp
