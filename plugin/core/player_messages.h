#pragma once
// The bodies the plug-in sends to the main program: a whole XML document
// (root "KivoroIPC", attribute "event") as UTF-16LE code units followed by
// one zero unit.
#include <string>

namespace ikivoro {

struct PlayerRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The track as the player describes it (UTF-8 here).
struct PlayedTrack {
    std::string name, artist, album, genre, fileName;
};

// The XML text of each message.
std::string playerHelloXml();
std::string playerGoodbyeXml();
std::string playerMovedXml(const PlayerRect& rect, bool maximized);
std::string playStartedXml(const PlayedTrack& track);
std::string playStoppedXml();

// The text's UTF-16LE code units and one zero unit: the body of one frame.
std::string toPipeBody(const std::string& utf8Text);

}  // namespace ikivoro
