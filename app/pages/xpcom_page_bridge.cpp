#include "app/pages/xpcom_page_bridge.h"

#include "app/bridge/kivoro_xpcom.h"
#include "utl/juce/juce_text.h"
#include "utl/log/syslog.h"
#include "utl/text/utf8.h"

namespace kvapp {

namespace {

// Sends the message when both texts are UTF-8; otherwise refuses it whole
// (logged), so the page never sees a message cut short or half decoded.
bool sendChecked(CKivoroXpcom& xpcom, const std::string& message, const std::string& payload,
                 const char* where) {
    juce::String name, text;
    if (!utl::juceStringFromUtf8(message, &name) || !utl::juceStringFromUtf8(payload, &text)) {
        const bool nameBad = !utl::isStrictUtf8(message);
        const std::string& bad = nameBad ? message : payload;
        utl::syslog(utl::kLogErr,
                    "%s: refused a message whose %s of %zu bytes is not valid UTF-8 (at byte %zu)",
                    where, nameBad ? "name" : "payload", bad.size(),
                    utl::firstInvalidUtf8(bad.data(), bad.size()));
        return false;
    }
    return xpcom.sendMessage(name, text);
}

}  // namespace

bool XpcomPageBridge::sendMessage(const std::string& message, const std::string& payload) {
    return sendChecked(xpcom_, message, payload, "XpcomPageBridge::sendMessage");
}

bool XpcomPageBridge::sendJSONMessage(const std::string& message, const std::string& json) {
    // The bridge sends a JSON value's text as the payload.
    return sendChecked(xpcom_, message, json, "XpcomPageBridge::sendJSONMessage");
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
