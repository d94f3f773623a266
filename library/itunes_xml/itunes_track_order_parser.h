#pragma once
// ItunesTrackOrderParser: the tracks section and the master playlist.
//
// For each track of the tracks section the listener gets a record with only
// "Location", "Track ID" and "Persistent ID"; for each item of the master
// playlist (the first playlist whose "Master" is true, wherever that key
// stands among its keys) one with "Track ID" and "Order": the item's
// 1-based place in that playlist. Playlists after it, whatever their names,
// are not read. Without a master playlist no order records come.
#include "library/itunes_xml/itunes_parser.h"

class ItunesTrackOrderParser : public KivoroItunesParser {
public:
    ItunesTrackOrderParser(const juce::String& xmlPath, I_TrackParsedListener* listener);

protected:
    bool keepsTrackValue(const std::string& key) const override;
    bool readsMasterPlaylist() const override { return true; }
};
