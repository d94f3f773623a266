#pragma once
// The values the write-burst child (write_burst_child.cpp) writes into the
// track at a library position in a round, and the tags an independent
// reader (ffprobe) then finds in its file.
#include <map>
#include <string>

#include "library/player/music_id_track_result.h"

namespace kvtest {

inline CMusicIDTrackResult writeBurstValues(int round, int position) {
    const juce::String r(round);
    CMusicIDTrackResult values;
    values.setValue("TrackTitle", "Title r" + r + " t" + juce::String(position));
    values.setValue("TrackArtist", "Artist r" + r);
    values.setValue("AlbumArtist", "Album Artist r" + r);
    values.setValue("AlbumTitle", "Album r" + r);
    values.setValue("Genre_2", "Genre r" + r);
    values.setValue("Year", juce::String(1990 + round));
    values.setValue("TrackNumber", juce::String(position));
    values.setValue("TrackCount", juce::String(20 + round));
    values.setValue("Composer", "Composer r" + r);
    return values;
}

// The probed tags (by ffprobe's names) that the round's values give.
inline std::map<std::string, std::string> writeBurstTags(int round, int position) {
    const CMusicIDTrackResult values = writeBurstValues(round, position);
    return {{"title", values.getValue("TrackTitle").toStdString()},
            {"artist", values.getValue("TrackArtist").toStdString()},
            {"album_artist", values.getValue("AlbumArtist").toStdString()},
            {"album", values.getValue("AlbumTitle").toStdString()},
            {"genre", values.getValue("Genre_2").toStdString()},
            {"date", values.getValue("Year").toStdString()},
            {"track", std::to_string(position) + "/" + std::to_string(20 + round)},
            {"composer", values.getValue("Composer").toStdString()}};
}

}  // namespace kvtest
