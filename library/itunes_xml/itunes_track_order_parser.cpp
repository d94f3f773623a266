#include "library/itunes_xml/itunes_track_order_parser.h"

#include <cstring>

ItunesTrackOrderParser::ItunesTrackOrderParser(const juce::String& xmlPath,
                                               I_TrackParsedListener* listener)
    : KivoroItunesParser(xmlPath, listener) {}

void ItunesTrackOrderParser::_startElement(const char* name) {
    if (done_) return;
    if (std::strcmp(name, "array") == 0) {
        elementText_.clear();
        if (phase_ == 0) phase_ = 1;  // later arrays (the playlists' items) change nothing
        return;
    }
    KivoroItunesParser::_startElement(name);
}

void ItunesTrackOrderParser::_endElement(const char* name) {
    if (done_) return;
    if (std::strcmp(name, "dict") == 0) {
        if (depth_-- == 3) deliverRecord();
        if (phase_ == 2 && order_ < INT32_MAX) ++order_;
        return;
    }
    if (std::strcmp(name, "key") == 0) {
        currentKey_ = elementText_;
        return;
    }
    if (phase_ == 1) {
        if (currentKey_ == "Master" && std::strcmp(name, "true") == 0) phase_ = 2;
        return;
    }
    const juce::String text = valueText(name);
    if (phase_ == 2 && currentKey_ == "Name" && text != "Library") {
        done_ = true;  // the next playlist has begun
        return;
    }
    if (currentKey_ == "Location" || currentKey_ == "Track ID" || currentKey_ == "Persistent ID")
        record_.set(currentKey(), text);
    if (phase_ == 2) record_.set("Order", juce::String(order_));
}
