#pragma once
// A small music library for identification runs, made once per test
// program: generated melodies over three albums in the SDK stand-in's
// catalogue, and the user's copies of them as other programs leave files:
// some re-encoded to MP3, one cut short, tags right, wrong or missing, one
// file the catalogue does not know, and names outside ASCII.
#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace kvtest {

struct LibraryTrack {
    juce::String path;  // the user's file
    int album;          // 0..2, or -1 for the file the catalogue does not know
    int number;         // track number on its album
    bool byTags;        // found only by its tags (its audio is not in the catalogue)
};

struct IdentificationLibrary {
    std::string folder;         // everything lives below it
    std::string serviceFolder;  // holds the file "catalogue"
    std::vector<LibraryTrack> files;
    juce::String unknownFile;
    std::string error;  // why it could not be made
};

// Writes a mono 16-bit WAV file of a melody of its own for every seed: notes
// of random pitch and length with two harmonics, so that every seed has a
// fingerprint of its own.
bool writeMelody(const std::string& path, unsigned seed, double seconds, double rate = 22050.0);

// Made on first use; the folder is removed at exit.
const IdentificationLibrary& identificationLibrary();

// Album facts the checks rely on.
struct AlbumFacts {
    const char* title;
    const char* artist;
    int trackCount;
};
extern const AlbumFacts kAlbums[3];
// The catalogue's title of a track (album 0..2, number from 1).
std::string trackTitle(int album, int number);

}  // namespace kvtest
