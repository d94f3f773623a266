#pragma once
// Reads the album and track payloads the controller sends to the page.
#include <string>
#include <vector>

class JSONObject;

namespace kvtest {

// The JSON object of a text; false when it is none.
bool parse(const std::string& text, JSONObject& object);

struct ShownAlbum {
    std::string bin;  // "sureResults", "prettySureResults" or "pending"
    std::string albumId;
    int confidence = -1;
    std::string coverArt;
    int ownTracks = -1;
    std::vector<std::string> trackIds;
    std::vector<std::string> originalFiles;  // "original"."fileName" per track
};

// The albums of an "add" or "remove" payload, from every bin it names.
std::vector<ShownAlbum> albumsIn(const std::string& payload);
// The "trackId" values of payload[bin]["tracks"] (or payload["tracks"] for
// an empty bin).
std::vector<std::string> trackIdsIn(const std::string& payload, const std::string& bin);

}  // namespace kvtest
