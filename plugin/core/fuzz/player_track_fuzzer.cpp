// libFuzzer target for the track text the player hands the plug-in: the
// input's first four bytes are the lengths (in UTF-16 units) of the first
// four fields, the rest their units (little-endian), the last field taking
// what remains. The plug-in's message is decoded by the program's own end of
// the pipe, which must accept it: every PlayStarted the plug-in builds is
// read as one, and each field arrives as the plug-in decoded it or empty.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/pipe/app_ipc.h"
#include "plugin/core/player_messages.h"
#include "utl/log/syslog.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

class RecordingHandler : public kvapp::PipeEventHandler {
public:
    void handlePlayerHello(const std::string&) override { ++others; }
    void handlePlayerGoodbye(const std::string&) override { ++others; }
    void handlePlayerMoved(int, int, int, int, bool) override { ++others; }
    void handlePlayStarted(const kvapp::TrackRecord& t) override { tracks.push_back(t); }
    void handlePlayStopped() override { ++others; }
    void handleConnectionLost() override { ++others; }
    std::vector<kvapp::TrackRecord> tracks;
    int others = 0;
};

// The reader drops and trims white space the way XML readers do, so only a
// field without any keeps its exact value through the message.
bool keepsExactValue(const std::string& text) {
    return text.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    utl::setlogmask(1);  // dropped fields are expected: only emergencies are logged
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    std::vector<char16_t> units;
    for (std::size_t i = 4; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));

    std::string fields[5];
    std::size_t at = 0;
    for (int f = 0; f < 5; ++f) {
        const std::size_t wanted = f < 4 ? data[f] : 255;
        const std::size_t count = std::min(wanted, units.size() - at);
        fields[f] = ikivoro::trackTextFromUtf16(units.data() + at, count, "field");
        at += count;
    }
    const std::string xml =
        ikivoro::playStartedXml({fields[0], fields[1], fields[2], fields[3], fields[4]});
    const std::string body = ikivoro::toPipeBody(xml);
    check(!body.empty());

    RecordingHandler handler;
    CKivoroAppIPC endpoint(handler, [](std::function<void()>) {});
    endpoint.messageReceived(body);
    check(handler.others == 0 && handler.tracks.size() == 1);
    const char* tags[] = {"TrackTitle", "TrackArtist", "AlbumTitle", "Genre_2", "Filename"};
    for (int f = 0; f < 5; ++f) {
        auto found = handler.tracks[0].find(tags[f]);
        check(found != handler.tracks[0].end());
        if (keepsExactValue(fields[f])) check(found->second == fields[f]);
    }
    return 0;
}
