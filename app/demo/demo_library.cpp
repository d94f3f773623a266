// kv_demo_library <folder>: writes a small player library for the demo into
// <folder>, the player's library folder: a few short tones as WAV files
// (written here, 16-bit mono PCM) under <folder>/Music, and the player's XML
// library file that lists them with their tags, some of them incomplete, as users'
// libraries are. Then it reads the library back the way KivoroApp reaches
// the player (the stand-in player's server over KV_PLAYER_DIR, a player
// connection, a library iterator) and prints what the program sees.
//
// Exit codes: 0 done, 1 a file or the library could not be written or read,
// 2 usage.
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/main/player_wiring.h"
#include "library/player/client_player_itunes_win.h"
#include "platform/player/com_runtime.h"
#include "platform/player/stand_in_player.h"
#include "utl/log/syslog.h"

namespace {

struct DemoTrack {
    const char* artist;  // empty: the tag is missing
    const char* album;
    const char* title;
    int trackNumber;
    int year;
    double frequencyHz;
};

// Tags as they come in a library that wants cleaning: a missing artist, a
// title in capitals, a missing album.
const DemoTrack kTracks[] = {
    {"Northern Lights", "Harbour Songs", "Low Tide", 1, 2004, 220.0},
    {"Northern Lights", "Harbour Songs", "Fog Horn", 2, 2004, 277.2},
    {"", "Harbour Songs", "Lighthouse", 3, 0, 329.6},
    {"The Quiet Room", "", "MORNING ROUTINE", 0, 0, 392.0},
};

constexpr double kSampleRate = 22050.0;
constexpr int kSeconds = 1;

// Appends a little-endian integer of `bytes` bytes.
void putLE(juce::MemoryOutputStream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.writeByte(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A mono 16-bit PCM WAV file with a sine tone.
bool writeTone(const juce::File& file, double frequencyHz) {
    if (!file.getParentDirectory().createDirectory()) return false;
    const std::uint32_t rate = static_cast<std::uint32_t>(kSampleRate);
    const std::uint32_t samples = rate * kSeconds;
    const std::uint32_t dataBytes = samples * 2;
    juce::MemoryOutputStream out;
    out.write("RIFF", 4);
    putLE(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    putLE(out, 16, 4);        // format chunk size
    putLE(out, 1, 2);         // PCM
    putLE(out, 1, 2);         // one channel
    putLE(out, rate, 4);      // sample rate
    putLE(out, rate * 2, 4);  // bytes per second
    putLE(out, 2, 2);         // bytes per frame
    putLE(out, 16, 2);        // bits per sample
    out.write("data", 4);
    putLE(out, dataBytes, 4);
    for (std::uint32_t i = 0; i < samples; ++i) {
        const double t = i / kSampleRate;
        // A short fade in and out keeps the tone free of clicks.
        const double envelope = std::min(1.0, std::min(t, kSeconds - t) * 20.0);
        const double phase = juce::MathConstants<double>::twoPi * frequencyHz * t;
        const auto sample = static_cast<std::int16_t>(0.4 * envelope * std::sin(phase) * 32767.0);
        putLE(out, static_cast<std::uint16_t>(sample), 2);
    }
    return file.replaceWithData(out.getData(), out.getDataSize());
}

std::string fileNameOf(const DemoTrack& t) {
    std::string artist = *t.artist ? t.artist : "Unknown Artist";
    std::string album = *t.album ? t.album : "Unknown Album";
    char number[8];
    std::snprintf(number, sizeof number, "%02d ", t.trackNumber);
    return "Music/" + artist + "/" + album + "/" + (t.trackNumber ? number : "") + t.title + ".wav";
}

int writeLibrary(const std::string& folder) {
    std::string error;
    std::shared_ptr<kv::player::StandInPlayer> player = kv::player::StandInPlayer::open(folder, &error);
    if (!player) {
        std::fprintf(stderr, "kv_demo_library: cannot open the library in %s: %s\n", folder.c_str(),
                     error.c_str());
        return 1;
    }
    if (!player->tracks().empty()) {
        std::fprintf(stderr, "kv_demo_library: %s already holds a library\n", folder.c_str());
        return 1;
    }
    std::vector<kv::player::NewTrack> tracks;
    for (const DemoTrack& t : kTracks) {
        const std::string path = folder + "/" + fileNameOf(t);
        if (!writeTone(juce::File(juce::String::fromUTF8(path.c_str())), t.frequencyHz)) {
            std::fprintf(stderr, "kv_demo_library: cannot write %s\n", path.c_str());
            return 1;
        }
        kv::player::NewTrack track;
        track.location = path;
        track.name = std::string(t.title);
        if (*t.artist) track.artist = std::string(t.artist);
        if (*t.album) track.album = std::string(t.album);
        track.genre = std::string("Folk");
        track.trackNumber = t.trackNumber;
        track.year = t.year;
        track.bitRate = 352;
        tracks.push_back(track);
    }
    player->addTracks(tracks);
    std::printf("wrote %zu tracks and %s\n", tracks.size(), player->libraryXmlPath().c_str());
    return 0;
}

// Reads the library back as KivoroApp does: through the server it installs.
int readBack() {
    const kvapp::PlayerServerStatus status = kvapp::installPlayerServer();
    if (!status.installed) {
        std::fprintf(stderr, "kv_demo_library: no player at %s: %s\n", status.folder.c_str(),
                     status.error.c_str());
        return 1;
    }
    int rc = 0;
    {
        CKivoroClientPlayerPtr player(new CClientPlayerITunesWin());
        CKivoroPlayerIteratorPtr tracks(player->isConnected() ? player->CreateLibraryIterator()
                                                               : nullptr);
        if (!tracks) {
            std::fprintf(stderr, "kv_demo_library: the player does not answer\n");
            rc = 1;
        } else {
            int major = 0, minor = 0, patch = 0;
            player->GetVersion(major, minor, patch);
            std::printf("the program's view of the player (version %d.%d.%d), %d tracks:\n", major,
                        minor, patch, tracks->GetCount());
            juce::StringPairArray record;
            while (tracks->GetNextMediaInfo(record)) {
                std::printf("  %-2s | %-16s | %-14s | %-16s | %s\n",
                            record["TrackNumber"].toRawUTF8(), record["TrackArtist"].toRawUTF8(),
                            record["AlbumTitle"].toRawUTF8(), record["TrackTitle"].toRawUTF8(),
                            record["Filename"].toRawUTF8());
                record.clear();
            }
        }
    }
    kvapp::uninstallPlayerServer();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv_demo_library <player library folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    if (!juce::File(juce::String::fromUTF8(folder.c_str())).createDirectory()) {
        std::fprintf(stderr, "kv_demo_library: cannot create %s\n", folder.c_str());
        return 1;
    }
    // The player code logs to the shared log, under this tool's name.
    utl::openlog("kv_demo_library", utl::kLogPid, 0);
    int rc = writeLibrary(folder);
    if (rc == 0) {
        setenv("KV_PLAYER_DIR", folder.c_str(), 1);
        rc = readBack();
    }
    utl::closelog();
    return rc;
}
