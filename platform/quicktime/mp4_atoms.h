#pragma once
// A small reader of the metadata items of MP4/M4A files: the children of
// moov/udta/meta/ilst (or moov/meta/ilst), one item per "data" atom.
//
// Every atom size is checked against what is left of its parent: an atom
// that runs past its parent, or is shorter than its own header, ends the walk
// of that parent (the items found before it are kept). A size of 0 means "to
// the end of the parent". The walk follows a fixed path, so nesting depth
// costs nothing; the movie atom read into memory is capped at kMaxMovieAtomBytes
// and the item count at kMaxItems.
//
// Pure functions; no state, any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace juce {
class InputStream;
}

namespace qt {

struct Mp4MetaItem {
    uint32_t code = 0;           // the item atom's type, e.g. '\xA9' 'a' 'l' 'b' or "trkn"
    std::string name;            // "----" items: the text of their "name" atom
    uint32_t dataType = 0;       // the well-known type of the "data" atom
    std::vector<uint8_t> value;  // the data atom's payload after type and locale
};

constexpr size_t kMaxMovieAtomBytes = 64u << 20;
constexpr size_t kMaxItems = 4096;

// True when the stream starts with an "ftyp" atom. Leaves the position at 0.
bool looksLikeMp4(juce::InputStream& in);

// The metadata items of the file in the stream (walked from position 0).
// Empty when there are none or the file is not an MP4 file.
std::vector<Mp4MetaItem> readMp4MetaItems(juce::InputStream& in);

// The items inside a movie atom's payload (the bytes after its header).
std::vector<Mp4MetaItem> parseMovieAtom(const uint8_t* data, size_t size);

}  // namespace qt
