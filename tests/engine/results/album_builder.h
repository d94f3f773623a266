#pragma once
// Small album results for the tests: tracks given as (number, file, match
// type); a track without a file is one of the album's extra tracks.
#include <memory>
#include <string>
#include <vector>

#include "engine/results/music_id_album_result.h"

namespace kvtest {

struct TrackShape {
    int number;
    std::string file;  // "" for an extra track
    int matchType = KIVORO_MATCH_EXACT;
    std::string title = "";
};

inline std::unique_ptr<CMusicIDTrackResult> makeTrack(const TrackShape& shape) {
    auto track = std::make_unique<CMusicIDTrackResult>();
    track->setValue("TrackNumber", juce::String(shape.number));
    track->setValue("TrackTitle", shape.title.empty() ? "Track " + juce::String(shape.number)
                                                      : juce::String(shape.title));
    if (shape.file.empty()) {
        track->setExtra(true);
    } else {
        track->setValue("Filename", juce::String::fromUTF8(shape.file.c_str()));
        track->setMatchType(shape.matchType);
    }
    return track;
}

inline std::unique_ptr<CMusicIDAlbumResult> makeAlbum(const std::string& artist,
                                                      const std::string& title,
                                                      const std::vector<TrackShape>& tracks) {
    auto album = std::make_unique<CMusicIDAlbumResult>();
    album->setValue("AlbumArtist", juce::String::fromUTF8(artist.c_str()));
    album->setValue("AlbumTitle", juce::String::fromUTF8(title.c_str()));
    album->setValue("TrackCount", juce::String(static_cast<int>(tracks.size())));
    for (const TrackShape& shape : tracks) album->setTrack(shape.number, makeTrack(shape));
    album->sortTracks();
    return album;
}

// Tracks 1..count, all extra, except those numbered in mine (exact).
inline std::vector<TrackShape> albumTracks(int count, const std::vector<int>& mine,
                                           const std::string& filePrefix = "/music/") {
    std::vector<TrackShape> shapes;
    for (int n = 1; n <= count; ++n) {
        bool isMine = false;
        for (int m : mine) isMine = isMine || m == n;
        shapes.push_back({n, isMine ? filePrefix + std::to_string(n) + ".mp3" : ""});
    }
    return shapes;
}

}  // namespace kvtest
