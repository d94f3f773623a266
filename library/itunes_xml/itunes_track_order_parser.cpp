/*
 * Narrows the base parser's track records to three keys and turns on reading of the master
 * playlist, through two overrides.
 */
#include "library/itunes_xml/itunes_track_order_parser.h"

ItunesTrackOrderParser::ItunesTrackOrderParser(const juce::String& xmlPath,
                                               I_TrackParsedListener* listener)
    : KivoroItunesParser(xmlPath, listener) {}

bool ItunesTrackOrderParser::keepsTrackValue(const std::string& key) const {
    return key == "Location" || key == "Track ID" || key == "Persistent ID";
}
