/*
 * Test helpers read a page message payload as JSON and pull out what the page would list. albumsIn
 * gathers albums from three bins, and trackIdsIn gathers track ids from one bin or from the top
 * level. Each returns an empty vector when the payload does not parse.
 */
#include "tests/engine/cleanup/page_payload.h"

#include "app/json/json_array.h"
#include "app/json/json_object.h"
#include "app/json/json_parser.h"

namespace kvtest {

// Parsing counts as success only when JSONParser returns 0 and the parsed object holds a result
// object under JSONParser::RESULT.
bool parse(const std::string& text, JSONObject& object) {
    JSONObject parsed;
    return JSONParser::parse(juce::String::fromUTF8(text.c_str()), parsed) == 0 &&
           parsed.getObject(JSONParser::RESULT, object);
}

std::vector<ShownAlbum> albumsIn(const std::string& payload) {
    std::vector<ShownAlbum> out;
    JSONObject root;
    if (!parse(payload, root)) return out;
    // Bins are visited in this fixed order, so sureResults albums come first, then
    // prettySureResults, then pending. A bin without an albums array is skipped.
    for (const char* bin : {"sureResults", "prettySureResults", "pending"}) {
        JSONObject group;
        JSONArray albums;
        if (!root.getObject(bin, group) || !group.getObject("albums", albums)) continue;
        for (int i = 0; i < albums.size(); ++i) {
            JSONObject album;
            if (!albums.getObject(i, album)) continue;
            ShownAlbum shown;
            shown.bin = bin;
            shown.albumId = album.getString("albumId").toStdString();
            // Confidence and ownTracks are filled only when the album has them; otherwise they
            // keep ShownAlbum's initial values.
            if (album.has("confidence"))
                shown.confidence = album.getString("confidence").getIntValue();
            if (album.has("ownTracks"))
                shown.ownTracks = album.getString("ownTracks").getIntValue();
            shown.coverArt = album.getString("coverArt").toStdString();
            JSONArray tracks;
            if (album.getObject("tracks", tracks))
                for (int t = 0; t < tracks.size(); ++t) {
                    JSONObject track, original;
                    if (!tracks.getObject(t, track)) continue;
                    shown.trackIds.push_back(track.getString("trackId").toStdString());
                    // One entry is pushed to both trackIds and originalFiles for each track
                    // object, so the two lists stay the same length even when a track has no
                    // original object.
                    track.getObject("original", original);
                    shown.originalFiles.push_back(original.getString("fileName").toStdString());
                }
            out.push_back(shown);
        }
    }
    return out;
}

std::vector<std::string> trackIdsIn(const std::string& payload, const std::string& bin) {
    std::vector<std::string> out;
    JSONObject root, group;
    JSONArray tracks;
    if (!parse(payload, root)) return out;
    // An empty bin name reads "tracks" at the top level of the payload; any other name reads the
    // "tracks" array inside that group.
    const bool found = bin.empty()
                           ? root.getObject("tracks", tracks)
                           : root.getObject(bin, group) && group.getObject("tracks", tracks);
    if (!found) return out;
    for (int i = 0; i < tracks.size(); ++i) {
        JSONObject track;
        if (tracks.getObject(i, track)) out.push_back(track.getString("trackId").toStdString());
    }
    return out;
}

}  // namespace kvtest
