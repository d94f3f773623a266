/*
 * Turns raw message bodies into UTF-8 text and reads the player's rectangle and maximized flag
 * from attribute text. Malformed input yields zeros or false, never an error.
 */
#include "app/pipe/message_text.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "utl/text/utf16.h"

namespace kvapp {
namespace {

bool isSeparator(char c) {
    return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int readInt(const std::string& token) {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(token.c_str(), &end, 10);
    // With no digits the token reads as 0. Trailing characters after the digits are ignored, so
    // "12px" reads as 12. Out-of-range values clamp, so "99999999999" gives INT_MAX.
    if (end == token.c_str()) return 0;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

std::string utf16leBodyToUtf8(const std::string& body) {
    std::u16string units;
    units.reserve(body.size() / 2);
    // Bytes are paired low byte first. An odd final byte is dropped, so a 5-byte body gives at
    // most two units.
    for (std::size_t i = 0; i + 1 < body.size(); i += 2) {
        const char16_t u = static_cast<char16_t>(static_cast<unsigned char>(body[i]) |
                                                 (static_cast<unsigned char>(body[i + 1]) << 8));
        if (u == 0) break;
        units.push_back(u);
    }
    return utl::utf16_to_utf8(units);
}

PlayerRect parsePlayerRect(const std::string& text) {
    std::vector<std::string> tokens;
    std::string current;
    for (char c : text) {
        if (isSeparator(c)) {
            if (!current.empty()) tokens.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) tokens.push_back(current);
    PlayerRect r;
    int* fields[] = {&r.x, &r.y, &r.width, &r.height};
    // Tokens past the fourth are ignored, and fields without a token keep 0. For example, "10;20"
    // gives x 10, y 20 and a width and height of 0.
    for (std::size_t i = 0; i < 4 && i < tokens.size(); ++i) *fields[i] = readInt(tokens[i]);
    return r;
}

bool parseMaximized(const std::string& text) {
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        // Only the first non-blank character decides, so "true", "Yes" and "1" are true, and "0",
        // "false" and an all-blank text are false.
        return c == '1' || c == 'T' || c == 't' || c == 'Y' || c == 'y';
    }
    return false;
}

}  // namespace kvapp
