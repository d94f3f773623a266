#pragma once
// Turning the plug-in's message bodies into text and values.
#include <string>

namespace kvapp {

// The body as UTF-16LE code units, at most size / 2 of them, ending early at
// a zero unit, as UTF-8. An unpaired surrogate becomes U+FFFD.
std::string utf16leBodyToUtf8(const std::string& body);

struct PlayerRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// "x,y,width,height": trimmed, split at comma, semicolon, space, tab, CR and
// LF (runs of them count as one), the first four tokens read as decimal
// integers; a missing or unreadable token reads as 0.
PlayerRect parsePlayerRect(const std::string& text);

// True when the first character after leading white space is 1, T, t, Y or y.
bool parseMaximized(const std::string& text);

}  // namespace kvapp
