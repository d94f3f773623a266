#pragma once
// The player's visual plug-in interface as this system uses it: the entry
// point a plug-in exports, the messages the player sends it and the
// registration it sends back. Plain C layout: it crosses a library boundary.
#include <cstdint>

namespace vpi {

using OSType = std::uint32_t;
using OSStatus = std::int32_t;

constexpr OSType fourCc(const char (&s)[5]) {
    return (OSType(std::uint8_t(s[0])) << 24) | (OSType(std::uint8_t(s[1])) << 16) |
           (OSType(std::uint8_t(s[2])) << 8) | OSType(std::uint8_t(s[3]));
}

constexpr OSStatus kNoErr = 0;
constexpr OSStatus kUnimpErr = -4;

// Plug-in main messages.
constexpr OSType kPluginInitMessage = fourCc("init");
constexpr OSType kPluginPrepareToQuitMessage = fourCc("prqt");
constexpr OSType kPluginCleanupMessage = fourCc("clr ");
// Host callback: register a visual plug-in.
constexpr OSType kRegisterVisualPluginMessage = fourCc("rvis");
// Visual handler messages.
constexpr OSType kVisualIdleMessage = fourCc("null");
constexpr OSType kVisualChangeTrackMessage = fourCc("ctrk");
constexpr OSType kVisualPlayMessage = fourCc("vply");
constexpr OSType kVisualStopMessage = fourCc("vstp");
constexpr OSType kVisualPauseMessage = fourCc("vpau");
constexpr OSType kVisualUnpauseMessage = fourCc("vunp");

constexpr std::uint32_t kVisualWantsIdleMessages = 8;

// A length-prefixed UTF-16 string of up to 255 units.
struct Str255U {
    char16_t length;
    char16_t units[255];
};

struct TrackInfoUnicode {
    Str255U name, fileName, artist, album, genre;
};

struct VisualMessageInfo {
    const TrackInfoUnicode* trackUnicode;  // with ctrk and vply, else null
    std::uint64_t window;                  // with show: the window to draw into
};

using VisualPluginProc = OSStatus (*)(OSType message, VisualMessageInfo* info, void* refCon);

struct RegisterVisualPluginInfo {
    std::uint8_t name[64];  // length byte, then up to 63 characters
    std::uint32_t options;
    OSType creator;
    std::uint32_t pluginVersion;
    VisualPluginProc handler;
    void* registerRefCon;
    std::uint32_t timeBetweenDataInMS;
    std::uint32_t numWaveformChannels, numSpectrumChannels;
    std::int16_t minWidth, minHeight, maxWidth, maxHeight;
};

using PlayerProc = OSStatus (*)(void* appCookie, OSType message, void* params);

struct PluginInitInfo {
    void* appCookie;
    PlayerProc appProc;
    void* refCon;  // set by the plug-in
};

struct PluginMessageInfo {
    PluginInitInfo init;  // with 'init'; refCon kept for later messages
};

using PluginMainProc = OSStatus (*)(OSType message, PluginMessageInfo* info, void* refCon);

constexpr const char* kPluginMainName = "iTunesPluginMain";

}  // namespace vpi
