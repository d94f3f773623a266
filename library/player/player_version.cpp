/*
 * Splits a version text at its first three dots and reads each part with strtol, clamping values
 * that do not fit in an int.
 */
#include "library/player/player_version.h"

#include <climits>
#include <cstdlib>

namespace {

// The integer at the start of a part, clamped to the int range.
int leadingInt(const juce::String& part) {
    const std::string text = part.toStdString();
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // long may be wider than int; for example, "99999999999" gives INT_MAX here rather than a
    // wrapped value.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

bool parsePlayerVersion(const juce::String& text, int& major, int& minor, int& patch) {
    const int first = text.indexOfChar('.');
    // Testing for less than 1 refuses both a missing dot (-1) and a dot at index 0.
    if (first < 1) return false;
    const int second = text.indexOfChar(first + 1, '.');
    if (second < 0) return false;
    const int third = text.indexOfChar(second + 1, '.');
    if (third < 0) return false;
    major = leadingInt(text.substring(0, first));
    minor = leadingInt(text.substring(first + 1, second));
    patch = leadingInt(text.substring(second + 1, third));
    return true;
}
