/*
 * Builds library file text for the tests as plain strings. Each helper returns raw XML, and
 * libraryXml joins track dictionaries and playlists into one document under the player's prolog.
 * Nothing is escaped, so keys, texts and locations must already be valid XML content.
 */
#pragma once
// Library files built in code, in the player's property-list layout: a
// "Tracks" dictionary keyed by track id, then a "Playlists" array.
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

// One dictionary's entries in order: key -> raw element, e.g.
// {"Track ID", "<integer>7</integer>"}.
using XmlEntries = std::vector<std::pair<std::string, std::string>>;

inline std::string xmlInteger(long long value) {
    return "<integer>" + std::to_string(value) + "</integer>";
}
inline std::string xmlString(const std::string& text) {
    return "<string>" + text + "</string>";
}

// Each entry becomes one line holding the key and then the element as given. An element with its
// own newlines, such as the playlist items array, is embedded verbatim.
inline std::string xmlDict(const XmlEntries& entries, const std::string& indent) {
    std::string out = indent + "<dict>\n";
    for (const auto& [key, element] : entries)
        out += indent + "\t<key>" + key + "</key>" + element + "\n";
    return out + indent + "</dict>\n";
}

// A track with the usual keys; extra entries are appended.
inline XmlEntries xmlTrack(long long trackId, const std::string& location,
                           const std::string& persistentId, XmlEntries extra = {}) {
    // Track ID and Name always come first. An empty persistentId or location leaves that key out
    // entirely, which is how the tests produce a track missing its Persistent ID.
    XmlEntries entries = {{"Track ID", xmlInteger(trackId)},
                          {"Name", xmlString("Song " + std::to_string(trackId))}};
    if (!persistentId.empty()) entries.push_back({"Persistent ID", xmlString(persistentId)});
    if (!location.empty()) entries.push_back({"Location", xmlString(location)});
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

struct XmlPlaylist {
    std::string name;
    bool master = false;
    std::vector<int> items;  // track ids
};

inline std::string libraryXml(const std::vector<XmlEntries>& tracks,
                              const std::vector<XmlPlaylist>& playlists = {}) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "\t<key>Major Version</key><integer>1</integer>\n"
        "\t<key>Application Version</key><string>8.2.0.23</string>\n"
        "\t<key>Show Content Ratings</key><true/>\n"
        "\t<key>Tracks</key>\n\t<dict>\n";
    for (const XmlEntries& track : tracks) {
        std::string id;
        for (const auto& [key, element] : track)
            if (key == "Track ID") id = element.substr(9, element.size() - 19);
        out += "\t\t<key>" + id + "</key>\n" + xmlDict(track, "\t\t");
    }
    out += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n";
    // The pre-increment makes playlist ids start at 1001, one per playlist.
    int playlistId = 1000;
    for (const XmlPlaylist& playlist : playlists) {
        XmlEntries entries = {{"Name", xmlString(playlist.name)}};
        if (playlist.master) entries.push_back({"Master", "<true/>"});
        entries.push_back({"Playlist ID", xmlInteger(++playlistId)});
        entries.push_back({"All Items", "<true/>"});
        std::string items = "\n\t\t\t<array>\n";
        // Each item is a one-key dictionary holding a Track ID, in the given order, which the
        // index reads as positions 1, 2 and onward.
        for (int item : playlist.items)
            items += xmlDict({{"Track ID", xmlInteger(item)}}, "\t\t\t\t");
        items += "\t\t\t</array>";
        entries.push_back({"Playlist Items", items});
        out += xmlDict(entries, "\t\t");
    }
    return out + "\t</array>\n</dict>\n</plist>\n";
}

}  // namespace kvtest
