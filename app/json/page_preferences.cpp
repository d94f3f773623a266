#include "app/json/page_preferences.h"

#include "utl/log/syslog.h"

namespace pageprefs {

namespace {

// A text with a NUL would be cut at it by every store: refused, with a line.
bool storable(const std::string& text, const juce::String& key, const char* where) {
    if (text.find('\0') == std::string::npos) return true;
    utl::syslog(utl::kLogErr, "%s: refusing \"%s\" from the page: its text holds a NUL character",
                where, key.toRawUTF8());
    return false;
}

}  // namespace

Members storableMembers(const JSONObject& preferences, const char* where) {
    juce::StringArray keys;
    preferences.getKeys(keys);
    Members members;
    for (const juce::String& key : keys) {
        std::string text;
        if (!preferences.getUTF8(key, text))
            members.emplace_back(key.toStdString(), preferences.getString(key).toStdString());
        else if (storable(text, key, where))
            members.emplace_back(key.toStdString(), std::move(text));
    }
    return members;
}

}  // namespace pageprefs
