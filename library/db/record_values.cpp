/*
 * Converts record texts to the integers the database stores, builds and recognises generated track
 * file names, and quotes SQL identifiers; storedIntegerText relies on leadingInteger, and the
 * shared prefix constant keeps generated names and their test in step.
 */
#include "library/db/record_values.h"

#include <limits>

namespace kv::db {

const char* const kGeneratedFilenamePrefix = "_genfn\\";

std::int64_t leadingInteger(const juce::String& text) {
    auto p = text.getCharPointer();
    while (!p.isEmpty() && p.isWhitespace()) ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    // Accumulate as a negative number: its range holds the 64-bit minimum.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool saturated = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const int digit = static_cast<int>(*p - '0');
        // Stops before value * 10 - digit would fall below the 64-bit minimum; e.g.
        // "-9223372036854775809" saturates on its last digit and returns the minimum, while
        // "-9223372036854775808" lands on it exactly.
        if (value < (kMin + digit) / 10) {
            saturated = true;
            break;
        }
        value = value * 10 - digit;
    }
    if (saturated) return negative ? kMin : std::numeric_limits<std::int64_t>::max();
    if (negative) return value;
    // A positive text equal to the minimum's magnitude, such as "9223372036854775808", cannot be
    // negated and gives the maximum instead.
    return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
}

juce::String storedIntegerText(const juce::String& text) {
    if (text.isEmpty()) return {};
    return juce::String(static_cast<juce::int64>(leadingInteger(text)));
}

juce::String makeGeneratedFilename(const juce::String& matchId, const juce::String& diskNumber,
                                   int index, const juce::String& trackNumber,
                                   const juce::String& trackTitle) {
    return juce::String(kGeneratedFilenamePrefix) + matchId + "\\" + diskNumber + "\\" +
           juce::String(index) + "\\" + trackNumber + "\\" + trackTitle;
}

bool isGeneratedFilename(const juce::String& filename) {
    return filename.startsWith(kGeneratedFilenamePrefix);
}

// Doubling inner quotes is SQL's escape for identifiers, so a"b becomes "a""b".
juce::String quoteIdentifier(const juce::String& name) {
    return "\"" + name.replace("\"", "\"\"") + "\"";
}

}  // namespace kv::db
