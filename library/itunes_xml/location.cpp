/*
 * Turns a track's Location URL into a local absolute path. Percent-escapes are first decoded to
 * raw bytes, and the result must be well-formed UTF-8 without NUL. Then a case-insensitive file
 * prefix is stripped before the absolute-path test.
 */
#include "library/itunes_xml/location.h"

#include <cctype>
#include <string>

#include "utl/log/syslog.h"

namespace {

// -1 marks a byte that is not a hex digit; callers test for it before using the value.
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
        // A '%' without two hex digits after it is copied as is: in "a%4Gb" nothing changes, in
        // "a%41b" the escape becomes the single byte 0x41. Decoded bytes may be anything, NUL
        // included, hence the UTF-8 check that follows.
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

// Well-formed UTF-8 without NUL: shortest forms only, no surrogates, at most U+10FFFF.
bool isCleanUtf8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const unsigned lead = bytes[i];
        if (lead == 0) return false;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;  // the allowed range of the second byte
        // The lead byte sets the length and, for E0, ED, F0 and F4, a narrower second-byte range:
        // E0 needs A0..BF (no overlong forms), ED needs 80..9F (no surrogates), F0 needs 90..BF,
        // F4 needs 80..8F (nothing above U+10FFFF). C0, C1, F5..FF and stray continuation bytes
        // are refused as leads.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // size - i < length catches a sequence cut off at the end before any byte past it is read.
        if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high) return false;
        // Bytes after the second need only the 10xxxxxx continuation pattern.
        for (size_t k = 2; k < length; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

// prefix is ASCII; no other byte folds onto an ASCII letter.
bool startsWithIgnoringCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        const auto a = static_cast<unsigned char>(text[i]);
        const auto b = static_cast<unsigned char>(prefix[i]);
        // Setting bit 0x20 folds ASCII upper case to lower; it is applied only when the prefix
        // byte is a letter, so ':' and '/' must match exactly.
        if (a != b && !(std::isalpha(b) && (a | 0x20) == (b | 0x20))) return false;
    }
    return true;
}

}  // namespace

juce::String locationToFilename(const juce::String& location) {
    std::string text = decodePercentEscapes(location.toStdString());
    if (!isCleanUtf8(text)) {
        utl::syslog(utl::kLogErr,
                    "locationToFilename: refused the location %s: an escape in it decodes to "
                    "invalid UTF-8 or to NUL.",
                    location.toRawUTF8());
        return juce::String();
    }
    // Older players name the local host, newer ones leave the host empty.
    for (const char* prefix : {"file://localhost/", "file:///"}) {
        if (!startsWithIgnoringCase(text, prefix)) continue;
        text = text.substr(std::char_traits<char>::length(prefix));
        if (!text.empty() && (text.size() < 2 || text[1] != ':')) text = "/" + text;
        break;
    }
    const bool absolute =
        !text.empty() && (text[0] == '/' || text[0] == '\\' || (text.size() > 1 && text[1] == ':'));
    return absolute ? juce::String::fromUTF8(text.data(), static_cast<int>(text.size()))
                    : juce::String();
}
