/*
 * Converts between UTF-8 and UTF-16 one code point at a time. Each decoder reads a code point and
 * puts U+FFFD in place of a malformed one. It then hands the code point to an encoder that writes
 * one or two UTF-16 units, or one to four UTF-8 bytes.
 */
#include "utl/text/utf16.h"

namespace utl {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
        return;
    }
    // e.g. U+1F600 less 0x10000 is 0xF600, giving the pair 0xD83D (0xD800 + 0x3D) and 0xDE00
    // (0xDC00 + 0x200).
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view in) {
    std::u16string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const auto lead = static_cast<unsigned char>(in[i]);
        size_t trail = 0;
        char32_t cp = 0, minimum = 0;
        if (lead < 0x80) {
            append_utf16(out, lead);
            ++i;
            continue;
        }
        // The lead byte's top bits give the number of continuation bytes and the smallest code
        // point that length may hold; e.g. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        if ((lead & 0xE0) == 0xC0) {
            trail = 1, cp = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            trail = 2, cp = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            trail = 3, cp = lead & 0x07, minimum = 0x10000;
        }
        // A stray continuation byte or a lead such as 0xF8 leaves trail at 0 and fails, as does a
        // sequence that runs past the end.
        bool ok = trail > 0 && trail < in.size() - i;
        for (size_t k = 1; ok && k <= trail; ++k) {
            const auto c = static_cast<unsigned char>(in[i + k]);
            if ((c & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, values above U+10FFFF and encoded surrogates are refused; each bad
        // sequence costs one U+FFFD and one byte, so decoding picks up again at the next byte.
        if (ok && cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            append_utf16(out, cp);
            i += trail + 1;
        } else {
            append_utf16(out, kReplacement);
            ++i;
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        append_utf8(out, cp);
    }
    return out;
}

}  // namespace utl
