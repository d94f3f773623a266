// Filling the program's playlists with 50,000 files of a 50,000-track
// stand-in library, through the program's player code
// (CClientPlayerITunesWin::AddToDirtyPlaylist, AddToNotFoundPlaylist,
// AddToCleanedPlaylist): the folders and the playlist are found or made, the
// files the playlist holds already are left out, the rest go in with one
// call. Each fill is timed beside its goal (under one second); a second fill
// of the same files (all there already) shows the cost of the membership
// walk alone. Then the player's library file is written once (the player
// saves when its writes pause), timed beside the fills.
//
// Usage: kv_library_playlist_fill_bench [--tracks=N]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "library/player/client_player_itunes_win.h"
#include "platform/player/com_runtime.h"
#include "platform/player/stand_in_player.h"
#include "platform/win/registry.h"
#include "utl/log/syslog.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kGoalSeconds = 1.0;

std::string trackPath(int i) {
    return "/music/Artist " + std::to_string(i / 120) + "/Album " + std::to_string(i / 12) + "/" +
           std::to_string(i % 12 + 1) + " Track " + std::to_string(i) + ".mp3";
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int tracks = 50000;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--tracks=", 9) == 0) tracks = std::max(10, std::atoi(argv[i] + 9));

    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/kv-playlist-bench-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("KV_REGISTRY_FILE", (folder + "/registry.txt").c_str(), 1);
    win::registry_set_string(win::HKEY_LOCAL_MACHINE,
                             "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                             "Common AppData", folder);
    utl::setlogmask(63);

    auto player = kv::player::StandInPlayer::open(folder + "/library");
    if (!player) {
        std::fprintf(stderr, "cannot open the stand-in library\n");
        return 1;
    }
    std::vector<kv::player::NewTrack> library;
    juce::StringArray files;
    for (int i = 0; i < tracks; ++i) {
        kv::player::NewTrack track;
        track.location = trackPath(i);
        track.name = "Track " + std::to_string(i);
        library.push_back(track);
        files.add(juce::String(track.location));
    }
    player->addTracks(library);
    kv::player::installComServer(player);

    struct Fill {
        const char* name;
        bool (CClientPlayerITunesWin::*add)(const juce::String&, const juce::StringArray&);
    };
    const Fill fills[] = {{"Kivoro: Dirty", &CClientPlayerITunesWin::AddToDirtyPlaylist},
                          {"Kivoro: Not Found", &CClientPlayerITunesWin::AddToNotFoundPlaylist},
                          {"Kivoro: Cleaned", &CClientPlayerITunesWin::AddToCleanedPlaylist}};
    std::printf("%d files into a playlist of a %d-track library\n", files.size(), tracks);
    std::printf("%-36s %10s %10s %8s\n", "fill", "seconds", "goal", "ok");
    bool allOk = true;
    {
        kv::player::coInitialize();
        CClientPlayerITunesWin* client = new CClientPlayerITunesWin();
        for (const Fill& fill : fills) {
            for (const char* pass : {"", " again"}) {
                const auto start = Clock::now();
                const bool added = (client->*fill.add)("bench", files);
                const double seconds = secondsSince(start);
                const bool ok = added && seconds < kGoalSeconds;
                allOk &= ok;
                std::printf("%-36s %10.3f %10.3f %8s\n", (std::string(fill.name) + pass).c_str(),
                            seconds, kGoalSeconds, ok ? "yes" : "NO");
            }
        }
        client->Release();
        kv::player::coUninitialize();
    }
    const auto saveStart = Clock::now();
    const bool saved = player->save();
    std::printf("%-36s %10.3f\n", "library file written once", secondsSince(saveStart));
    for (const auto& playlist : player->playlists())
        if (playlist.name == "bench" && playlist.items.size() != static_cast<size_t>(tracks)) {
            std::printf("check: a playlist holds %zu files, not %d\n", playlist.items.size(), tracks);
            allOk = false;
        }
    std::printf("checks: %s\n", allOk && saved ? "ok" : "FAILED");

    kv::player::installComServer(nullptr);
    player.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return allOk && saved ? 0 : 1;
}
