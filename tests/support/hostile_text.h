#pragma once
// Texts that are not UTF-8 a program may be handed from outside, each inside
// ordinary text, for the tests of every place that turns outside text into
// strings.
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

struct HostileText {
    const char* name;
    std::string bytes;
    // A NUL-terminated interface never sees what follows the NUL.
    bool survivesCString() const { return bytes.find('\0') == std::string::npos; }
    friend void PrintTo(const HostileText& t, std::ostream* os) { *os << t.name; }
};

inline std::vector<HostileText> hostileTexts() {
    return {
        {"overlong_nul", "a\xC0\x80z"},           {"lone_surrogate", "a\xED\xA0\x80z"},
        {"truncated_at_end", "az\xE2\x82"},       {"bad_lead_byte", "a\xFFz"},
        {"stray_continuation", "\x80z"},          {"above_unicode", "a\xF4\x90\x80\x80"},
        {"embedded_nul", std::string("a\0z", 3)},
    };
}

// The texts an interface of NUL-terminated strings can be handed whole.
inline std::vector<HostileText> hostileCStrings() {
    std::vector<HostileText> texts;
    for (HostileText& t : hostileTexts())
        if (t.survivesCString()) texts.push_back(std::move(t));
    return texts;
}

// The name of a case for parameterised tests.
inline std::string hostileName(const HostileText& t) {
    return t.name;
}

}  // namespace kvtest
