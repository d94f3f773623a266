#pragma once
// What page script reads from the program's messages and writes into its
// own: the albums and tracks of the clean-up page, the analyzer's counts,
// the reports of apply, undo and cover-art repair. Everything is read with
// json-c; a payload that does not parse reads as nothing.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pagescript {

struct ShownTrack {
    std::string trackId;
    bool inCollection = false;
    std::string originalFile;  // "original"."fileName"
    // The values the page shows: "original" (the user's) and "clean" (found).
    std::map<std::string, std::string> original, clean;
};

struct ShownAlbum {
    std::string bin;  // "sureResults", "prettySureResults" or "pending"
    std::string albumId;
    int confidence = -1;
    std::string coverArt;
    std::map<std::string, std::string> original, clean;  // artist, album, genre, year
    std::vector<ShownTrack> tracks;
};

// The albums of an "add" payload, from every album bin it names.
std::vector<ShownAlbum> albumsAdded(const std::string& payload);
// The bin and album id of each album a "remove" payload takes off.
std::vector<std::pair<std::string, std::string>> albumsRemoved(const std::string& payload);
// The "trackId"s of payload[bin].tracks (bin: "processing", "pending", "undo").
std::vector<std::string> trackIdsIn(const std::string& payload, const std::string& bin);

// One track report of "tracksSaved", "tracksArtSaved" or an undo's
// "remove"; error is empty for a track that went well.
struct TrackReport {
    std::string trackId;
    std::string albumId;
    std::string error;
};
std::vector<TrackReport> trackReports(const std::string& payload, const std::string& bin = "");

// "analyzing": every member is a count.
std::map<std::string, int> analyzerCounts(const std::string& payload);

// An album of the answer to "getAlbumsMissingCoverArt".
struct MissingArtAlbum {
    std::string albumId, artist, album;
    std::vector<std::string> trackIds;
};
// "methodResponse": the call's id and, for the cover-art call, its albums.
std::string methodResponseId(const std::string& payload);
std::vector<MissingArtAlbum> missingArtAlbums(const std::string& payload);

// The covers the page can offer, by album title, from a description of
// albums ({"albums": [{"title", "coverart_url"}]}, as the sample library and
// the catalogue tool write it).
std::map<std::string, std::string> albumCovers(const std::string& albumsJson);

// Page script's own payloads.
struct TrackChoice {
    std::string trackId, fileName, coverArt;
};
std::string tracksPayload(const std::vector<TrackChoice>& tracks);
struct CoverChoice {
    std::string albumId, album, albumArtist, artist, coverArt;
};
std::string coverArtPayload(const std::vector<CoverChoice>& albums);
std::string methodCallPayload(const std::string& id, const std::string& name);
std::string preferencesPayload(const std::map<std::string, std::string>& values);
// A JSON string literal of text.
std::string quoted(const std::string& text);

}  // namespace pagescript
