#pragma once
// MP4 byte fixtures built in code: atoms are nested by hand, one field per
// line at the call site.
#include <cstdint>
#include <string>
#include <vector>

namespace qttest {

using Bytes = std::vector<uint8_t>;

inline void be32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

inline Bytes bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// An atom: 32-bit size (header included), four-character type, payload.
inline Bytes atom(const std::string& type, const Bytes& payload) {
    Bytes out;
    be32(out, uint32_t(8 + payload.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A "data" atom: type indicator, locale, value.
inline Bytes data(uint32_t wellKnownType, const Bytes& value) {
    Bytes payload;
    be32(payload, wellKnownType);  // version 0 + 24-bit type
    be32(payload, 0);              // locale
    payload.insert(payload.end(), value.begin(), value.end());
    return atom("data", payload);
}

inline Bytes u16be(uint16_t value) {
    return Bytes{uint8_t(value >> 8), uint8_t(value)};
}

const std::string kCopy = "\xA9";  // the byte of the copyright sign in item codes

// ftyp + moov/udta/meta/ilst around the given items.
inline Bytes m4aWithItems(const Bytes& items) {
    return cat({
        atom("ftyp", bytes("M4A \0\0\0\0M4A mp42")),
        atom("moov", atom("udta", atom("meta", cat({
                                                   Bytes{0, 0, 0, 0},  // version and flags
                                                   atom("hdlr", Bytes(25, 0)),
                                                   atom("ilst", items),
                                               })))),
    });
}

}  // namespace qttest
