#pragma once
// Small album results for the tests: tracks given as (number, file, match
// type); a track without a file is one of the album's extra tracks.
#include <memory>
#include <string>
#include <vector>

#include "engine/results/music_id_album_result.h"

namespace kvtest {

struct TrackSpec {
    int number;
    std::string file;  // "" for an extra track
    int matchType = KIVORO_MATCH_EXACT;
    std::string title = "";
};

inline std::unique_ptr<CMusicIDTrackResult> makeTrack(const TrackSpec& spec) {
    auto track = std::make_unique<CMusicIDTrackResult>();
    track->setValue("TrackNumber", juce::String(spec.number));
    track->setValue("TrackTitle", spec.title.empty() ? "Track " + juce::String(spec.number)
                                                     : juce::String(spec.title));
    if (spec.file.empty()) {
        track->setExtra(true);
    } else {
        track->setValue("Filename", juce::String::fromUTF8(spec.file.c_str()));
        track->setMatchType(spec.matchType);
    }
    return track;
}

inline std::unique_ptr<CMusicIDAlbumResult> makeAlbum(const std::string& artist,
                                                      const std::string& title,
                                                      const std::vector<TrackSpec>& tracks) {
    auto album = std::make_unique<CMusicIDAlbumResult>();
    album->setValue("AlbumArtist", juce::String::fromUTF8(artist.c_str()));
    album->setValue("AlbumTitle", juce::String::fromUTF8(title.c_str()));
    album->setValue("TrackCount", juce::String(static_cast<int>(tracks.size())));
    for (const TrackSpec& spec : tracks) album->setTrack(spec.number, makeTrack(spec));
    album->sortTracks();
    return album;
}

// Tracks 1..count, all extra, except those numbered in mine (exact).
inline std::vector<TrackSpec> albumTracks(int count, const std::vector<int>& mine,
                                          const std::string& filePrefix = "/music/") {
    std::vector<TrackSpec> specs;
    for (int n = 1; n <= count; ++n) {
        bool isMine = false;
        for (int m : mine) isMine = isMine || m == n;
        specs.push_back({n, isMine ? filePrefix + std::to_string(n) + ".mp3" : ""});
    }
    return specs;
}

}  // namespace kvtest
