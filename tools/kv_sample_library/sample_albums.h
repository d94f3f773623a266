#pragma once
// The albums of the sample library: for each track the values a careful
// editor would give it (what the identification catalogue knows) and the
// values its files arrive with, spoilt the way real libraries are.
#include <string>
#include <vector>

namespace sample {

// Tag values of one file; an empty text or a 0 number is a missing tag.
struct Tags {
    std::string title, artist, album, albumArtist;
    int trackNumber = 0;
    int year = 0;
};

// One encoding of a track: "mp3" or "m4a", at a bit rate.
struct Encoding {
    std::string format;
    int kbps = 0;
};

struct Track {
    std::string right;        // the right title
    std::string rightArtist;  // empty: the album's artist
    Tags messy;               // what its files carry
    unsigned seed = 0;        // the music
    std::vector<Encoding> encodings;
};

struct Album {
    std::string title, artist, year, genre;
    int disc = 1, discs = 1;
    std::string coverColour;  // of its generated cover
    std::vector<Track> tracks;
};

const std::vector<Album>& albums();

}  // namespace sample
