#pragma once
// A track's 64-bit persistent identity as the program carries it: two
// signed 32-bit halves, high then low (the first and the last eight hex
// digits of the library file's 16-digit "Persistent ID"). (0, 0) means
// "not found".
#include <cstdint>

struct PersistentId {
    std::int32_t high = 0;
    std::int32_t low = 0;

    bool isNotFound() const { return high == 0 && low == 0; }
    bool operator==(const PersistentId& other) const { return high == other.high && low == other.low; }
    bool operator!=(const PersistentId& other) const { return !(*this == other); }
};
