#pragma once
// The bodies the plug-in sends to the main program: a whole XML document
// (root "KivoroIPC", attribute "event") as UTF-16LE code units followed by
// one zero unit.
#include <cstddef>
#include <string>

namespace ikivoro {

struct PlayerRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The track as the player describes it (UTF-8 here).
struct PlayedTrack {
    std::string name, artist, album, genre, fileName;
};

// The UTF-8 of `count` UTF-16 code units the player handed over, or an empty
// text (logged under `field`) when they hold a lone surrogate, NUL or another
// character an XML message cannot carry: a value dropped is better than the
// main program refusing the whole message, or storing a damaged title.
std::string trackTextFromUtf16(const char16_t* units, std::size_t count, const char* field);

// The XML text of each message. A track text that is not UTF-8 or holds a
// character XML cannot carry is sent empty (logged).
std::string playerHelloXml();
std::string playerGoodbyeXml();
std::string playerMovedXml(const PlayerRect& rect, bool maximized);
std::string playStartedXml(const PlayedTrack& track);
std::string playStoppedXml();

// The text's UTF-16LE code units and one zero unit: the body of one frame;
// empty (logged) when the text is not UTF-8.
std::string toPipeBody(const std::string& utf8Text);

}  // namespace ikivoro
