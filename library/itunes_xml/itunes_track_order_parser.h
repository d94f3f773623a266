#pragma once
// ItunesTrackOrderParser: the tracks section and the master playlist.
//
// For each track of the tracks section the listener gets a record with only
// "Location", "Track ID" and "Persistent ID"; for each item of the master
// playlist one with "Track ID" and "Order" (1, 2, 3 ... in playlist order).
// The parse ends where the playlist after the master one begins. Without a
// playlist whose "Master" is true no order records come.
#include "library/itunes_xml/itunes_parser.h"

class ItunesTrackOrderParser : public KivoroItunesParser {
public:
    ItunesTrackOrderParser(const juce::String& xmlPath, I_TrackParsedListener* listener);

    void _startElement(const char* name) override;
    void _endElement(const char* name) override;

private:
    // 0 tracks section, 1 playlists, 2 inside the master playlist.
    int phase_ = 0;
    std::int32_t order_ = 1;
};
