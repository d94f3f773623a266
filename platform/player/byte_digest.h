#pragma once
// A 64-bit digest of bytes (FNV-1a), which can be taken piece by piece: any
// one byte changed changes it, and two different texts share one only by
// chance, about once in 2^64. Not a defence against anyone making a
// collision on purpose.
#include <cstddef>
#include <cstdint>

namespace kv::player {

constexpr std::uint64_t kDigestStart = 1469598103934665603ull;

inline std::uint64_t digestBytes(const char* data, std::size_t size,
                                 std::uint64_t digest = kDigestStart) {
    for (std::size_t i = 0; i < size; ++i) {
        digest ^= static_cast<unsigned char>(data[i]);
        digest *= 1099511628211ull;
    }
    return digest;
}

}  // namespace kv::player
