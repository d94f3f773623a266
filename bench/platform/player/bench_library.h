#pragma once
// The library the player's benchmarks open: `count` tracks of albums of
// twelve, their files not there, made in a new folder below $TMPDIR.
#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/player/stand_in_player.h"

namespace kvbench {

inline std::string benchTrackPath(int i) {
    return "/music/Artist " + std::to_string(i / 120) + "/Album " + std::to_string(i / 12) + "/" +
           std::to_string(i % 12 + 1) + " Track " + std::to_string(i) + ".mp3";
}

// The folder of a new library of `count` tracks; empty when it cannot be made.
inline std::string makeBenchLibrary(const char* name, int count) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) return {};
    auto player = kv::player::StandInPlayer::open(folder);
    if (!player) return {};
    std::vector<kv::player::NewTrack> tracks;
    for (int i = 0; i < count; ++i) {
        kv::player::NewTrack track;
        track.location = benchTrackPath(i);
        track.name = "Track " + std::to_string(i);
        track.artist = "Artist " + std::to_string(i / 120);
        track.album = "Album " + std::to_string(i / 12);
        track.genre = "Rock";
        track.trackNumber = i % 12 + 1;
        track.year = 1960 + i % 60;
        tracks.push_back(std::move(track));
    }
    player->addTracks(tracks);
    return folder;
}

}  // namespace kvbench
