/*
 * Encodes bytes as base64 text in groups of three, each giving four alphabet characters. A final
 * one- or two-byte tail is padded with '='. The length function gives the exact output size the
 * caller must provide.
 */
#include "app/utils/base64.h"

#include <stdexcept>

std::size_t base64EncodedLength(std::size_t size) { return (size + 2) / 3 * 4; }

std::size_t base64Encode(char* out, const void* data, std::size_t size) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (size == 0) return 0;
    if (out == nullptr || data == nullptr) throw std::runtime_error("Invalid parameter");
    const auto* in = static_cast<const unsigned char*>(data);
    std::size_t o = 0, i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    // A one-byte tail gives two characters and "==", a two-byte tail gives three and "=". For
    // example, 5 bytes give 4 + 4 = 8 characters, which matches (5 + 2) / 3 * 4.
    const std::size_t left = size - i;
    if (left > 0) {
        unsigned v = in[i] << 16;
        if (left == 2) v |= in[i + 1] << 8;
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return o;
}
