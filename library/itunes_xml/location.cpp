#include "library/itunes_xml/location.h"

#include <string>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decodePercentEscapes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

juce::String locationToFilename(const juce::String& location) {
    std::string text = decodePercentEscapes(location.toStdString());
    static const std::string kPrefix = "file://localhost";
    if (text.size() >= kPrefix.size() &&
        juce::String(text.substr(0, kPrefix.size())).equalsIgnoreCase(juce::String(kPrefix))) {
        text = text.size() > kPrefix.size() + 1 ? text.substr(kPrefix.size() + 1) : std::string();
        if (text.size() > 2 && text[1] != ':') text = "/" + text;
    }
    const bool absolute =
        !text.empty() && (text[0] == '/' || text[0] == '\\' || (text.size() > 1 && text[1] == ':'));
    return absolute ? juce::String::fromUTF8(text.data(), static_cast<int>(text.size()))
                    : juce::String();
}
