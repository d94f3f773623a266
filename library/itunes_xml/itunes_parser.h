#pragma once
// KivoroItunesParser: streams the player's XML library file through Expat
// and hands one record per track dictionary to its listener, stopping where
// the playlists array begins.
//
// ItunesTrackOrderParser also walks on into the master playlist ("Library")
// and numbers its items, so the listener learns each track's library
// position (see itunes_track_order_parser.h).
//
// A parser object lives for one parse() on one thread; the listener is
// borrowed and called on that thread. The file is read from a temporary
// ".ixml" copy in 10240-byte chunks, never whole. An XML error stops the
// parse where it happened (logged); the listener keeps what it received.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

#include "library/itunes_xml/track_parsed_listener.h"

class KivoroItunesParser {
public:
    static constexpr size_t kChunkBytes = 10240;

    KivoroItunesParser(const juce::String& xmlPath, I_TrackParsedListener* listener);
    virtual ~KivoroItunesParser();
    KivoroItunesParser(const KivoroItunesParser&) = delete;
    KivoroItunesParser& operator=(const KivoroItunesParser&) = delete;

    void parse();

    // Expat's handlers land here (public for the C callbacks only).
    void characterData(const char* data, int length);
    virtual void _startElement(const char* name);
    virtual void _endElement(const char* name);

protected:
    // The element text and current key as decoded text.
    juce::String elementText() const;
    juce::String currentKey() const;
    // The value the current element ends with: its text, or "true"/"false"
    // for the three booleans the program needs (other booleans stay empty).
    juce::String valueText(const char* elementName) const;
    void deliverRecord();  // the depth-3 dictionary closed

    juce::String xmlPath_;
    juce::StringPairArray record_{true};
    I_TrackParsedListener* listener_;
    bool done_ = false;
    std::int32_t depth_ = 0;
    std::string elementText_;
    std::string currentKey_;
};
