#pragma once
// The albums the SDK stand-in identifies against, and their JSON form (see
// the folder's README). The same document describes albums before their
// fingerprints are computed (tracks name a "file") and after (tracks carry a
// "fingerprint").
//
// Plain data, no threads; every function is safe to call from any thread on
// its own objects.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gnsdk {

struct CatalogueTrack {
    int number = 0;
    std::string title;
    std::string artist;  // empty: the album artist
    std::string date;
    std::string dateReleased;
    std::string composer;
    std::string productId;
    int genre = 0;                      // 0: none
    std::string file;                   // in a description only
    std::vector<uint32_t> fingerprint;  // raw Chromaprint items; empty: none
};

struct CatalogueAlbum {
    std::string title;
    std::string artist;
    std::string date;
    std::string dateReleased;
    std::string disc;
    std::string discs;
    std::string composer;
    std::string coverartUrl;
    int genre = 0;
    std::vector<CatalogueTrack> tracks;
};

struct CatalogueGenre {
    int id = 0;
    // Three-letter language code -> display texts, coarse to fine (1 to 3).
    std::map<std::string, std::vector<std::string>> names;
};

struct Catalogue {
    std::vector<CatalogueGenre> genres;
    std::vector<CatalogueAlbum> albums;

    const CatalogueGenre* findGenre(int id) const;
};

// Parses a catalogue or a description; false with a reason for anything
// malformed (not JSON, a missing title, a fingerprint that does not decode).
bool parseCatalogue(const std::string& json, Catalogue* catalogue, std::string* error);
// The catalogue as JSON, fingerprints encoded, files left out.
std::string writeCatalogue(const Catalogue& catalogue);

}  // namespace gnsdk
