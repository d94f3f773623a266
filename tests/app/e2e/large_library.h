#pragma once
// A library of the size users have, made cheaply, for the program's runs at
// scale: the player's library file with `tracks` tracks, every one of them
// missing its cover art (so the analysis finds them all dirty); the first
// `droppedFiles` of them are files of their own in one folder (the drop),
// with ID3 tags written by TagLib into a copy of one short MP3; the others
// share that MP3 through hard links. The identification catalogue knows the
// first `foundFiles` of the dropped files by their tags, in albums of
// kAlbumTracks; the rest of the drop it does not know.
#include <string>

namespace kvtest {

struct LargeLibraryShape {
    static constexpr int kAlbumTracks = 10;
    int tracks = 5000;
    int droppedFiles = 2000;
    int foundFiles = 1000;
};

struct LargeLibrary {
    std::string libraryFolder;  // the player's folder, its library file inside
    std::string dropFolder;     // the dropped files
    std::string catalogueJson;  // the identification catalogue
};

// Writes the library below folder; false with the reason.
bool writeLargeLibrary(const std::string& folder, const LargeLibraryShape& shape,
                       LargeLibrary* library, std::string* error);

}  // namespace kvtest
