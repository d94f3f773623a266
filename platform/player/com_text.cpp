#include "platform/player/com_text.h"

#include <atomic>
#include <new>

namespace kv::player {
namespace {

std::atomic<int> gFailAllocations{0};

// True when this allocation is to fail, consuming one from the counter.
bool allocationShouldFail() {
    int pending = gFailAllocations.load();
    while (pending != 0) {
        if (pending < 0) return true;
        if (gFailAllocations.compare_exchange_weak(pending, pending - 1)) return true;
    }
    return false;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

ComText ComText::allocate(std::u16string_view text) {
    ComText result;
    if (allocationShouldFail()) return result;
    result.text_.reset(new (std::nothrow) std::u16string(text));
    return result;
}

ComText ComText::fromUtf8(std::string_view utf8) { return allocate(utf8ToUtf16(utf8)); }

ComText ComText::fromPlayer(std::string_view utf8) {
    ComText result;
    result.text_.reset(new (std::nothrow) std::u16string(utf8ToUtf16(utf8)));
    return result;
}

std::u16string_view ComText::view() const {
    return text_ ? std::u16string_view(*text_) : std::u16string_view();
}

std::string ComText::toUtf8() const { return utf16ToUtf8(view()); }

void failTextAllocations(int count) { gFailAllocations.store(count); }

std::u16string utf8ToUtf16(std::string_view in) {
    std::u16string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const auto lead = static_cast<unsigned char>(in[i]);
        char32_t cp = kReplacement;
        size_t length = 1;
        size_t trail = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            trail = 1, cp = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            trail = 2, cp = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            trail = 3, cp = lead & 0x07, minimum = 0x10000;
        }
        if (trail > 0) {
            bool ok = i + trail < in.size();
            for (size_t k = 1; ok && k <= trail; ++k) {
                const auto c = static_cast<unsigned char>(in[i + k]);
                if ((c & 0xC0) != 0x80) ok = false;
                else cp = (cp << 6) | (c & 0x3F);
            }
            if (ok && cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                length = trail + 1;
            } else {
                cp = kReplacement;
            }
        } else if (lead >= 0x80) {
            cp = kReplacement;
        }
        i += length;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view in) {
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
        appendUtf8(out, cp);
    }
    return out;
}

}  // namespace kv::player
