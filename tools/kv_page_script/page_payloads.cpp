/*
 * Reads the page console's JSON payloads into the script's structs and writes the JSON payloads it
 * sends, using json-c. Every reader goes through parse, which returns null for a payload it
 * rejects. member, text and forEach all accept null and yield nothing, so a bad payload or a
 * missing member gives empty results rather than an error. Each builder attaches its new objects
 * under a Json root, which frees the whole tree. Output is plain JSON with slashes left unescaped.
 */
#include "tools/kv_page_script/page_payloads.h"

#include <json-c/json.h>

#include <memory>

namespace pagescript {

namespace {

// Drops one reference, so a Json owns its root and, through it, every nested object.
struct JsonRelease {
    void operator()(json_object* object) const { json_object_put(object); }
};
using Json = std::unique_ptr<json_object, JsonRelease>;

Json parse(const std::string& text) {
    json_tokener* tokener = json_tokener_new();
    if (tokener == nullptr) return nullptr;
    json_object* root = json_tokener_parse_ex(tokener, text.c_str(), static_cast<int>(text.size()));
    // Input that ends mid-document leaves the tokener short of success, so it is rejected rather
    // than half read.
    const bool whole = json_tokener_get_error(tokener) == json_tokener_success;
    json_tokener_free(tokener);
    if (!whole) {
        json_object_put(root);
        return nullptr;
    }
    return Json(root);
}

// The result is borrowed from object and lives only as long as its parent. It is null for a null
// or non-object holder or an absent name.
json_object* member(json_object* object, const char* name) {
    json_object* found = nullptr;
    if (object == nullptr || !json_object_is_type(object, json_type_object) ||
        !json_object_object_get_ex(object, name, &found))
        return nullptr;
    return found;
}

std::string text(json_object* object, const char* name) {
    json_object* found = member(object, name);
    // JSON null and an absent member both give "". Other non-string values come back as their JSON
    // text, so 7 gives "7".
    if (found == nullptr || json_object_is_type(found, json_type_null)) return {};
    const char* value = json_object_get_string(found);
    return value != nullptr ? value : "";
}

// Calls visit for each element of object[name] when it is an array.
template <class Visit>
void forEach(json_object* object, const char* name, Visit visit) {
    json_object* array = member(object, name);
    if (array == nullptr || !json_object_is_type(array, json_type_array)) return;
    const size_t count = json_object_array_length(array);
    for (size_t i = 0; i < count; ++i) visit(json_object_array_get_idx(array, i));
}

std::map<std::string, std::string> strings(json_object* object) {
    std::map<std::string, std::string> out;
    if (object == nullptr || !json_object_is_type(object, json_type_object)) return out;
    // A JSON null member reaches the loop as a null value and maps to "". A nested value maps to
    // its JSON text.
    json_object_object_foreach(object, key, value) {
        const char* shown = value != nullptr ? json_object_get_string(value) : "";
        out[key] = shown != nullptr ? shown : "";
    }
    return out;
}

// This order sets the order of results: all sure albums, then pretty sure, then pending. An absent
// bin adds nothing.
constexpr const char* kAlbumBins[] = {"sureResults", "prettySureResults", "pending"};

std::string errorName(json_object* holder) {
    return text(member(holder, "error"), "name");
}

std::string jsonText(json_object* object) {
    const char* out = json_object_to_json_string_ext(
        object, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    return out != nullptr ? out : "";
}

void put(json_object* object, const char* name, const std::string& value) {
    json_object_object_add(
        object, name, json_object_new_string_len(value.data(), static_cast<int>(value.size())));
}

}  // namespace

std::vector<ShownAlbum> albumsAdded(const std::string& payload) {
    std::vector<ShownAlbum> out;
    const Json root = parse(payload);
    for (const char* bin : kAlbumBins) {
        forEach(member(root.get(), bin), "albums", [&](json_object* entry) {
            ShownAlbum album;
            album.bin = bin;
            album.albumId = text(entry, "albumId");
            // Without a confidence member, ShownAlbum's own default stays.
            if (json_object* confidence = member(entry, "confidence"))
                album.confidence = json_object_get_int(confidence);
            album.coverArt = text(entry, "coverArt");
            album.original = strings(member(entry, "original"));
            album.clean = strings(member(entry, "clean"));
            forEach(entry, "tracks", [&](json_object* t) {
                ShownTrack track;
                track.trackId = text(t, "trackId");
                json_object* in = member(t, "inCollection");
                // Counts as in the collection only when the member is present and true.
                track.inCollection = in != nullptr && json_object_get_boolean(in);
                track.original = strings(member(t, "original"));
                track.clean = strings(member(t, "clean"));
                // operator[] adds an empty "fileName" to original when the payload had none.
                track.originalFile = track.original["fileName"];
                album.tracks.push_back(std::move(track));
            });
            out.push_back(std::move(album));
        });
    }
    return out;
}

// Each removed album comes with the bin it was in, in the same bin order as albumsAdded.
std::vector<std::pair<std::string, std::string>> albumsRemoved(const std::string& payload) {
    std::vector<std::pair<std::string, std::string>> out;
    const Json root = parse(payload);
    for (const char* bin : kAlbumBins)
        forEach(member(root.get(), bin), "albums",
                [&](json_object* entry) { out.emplace_back(bin, text(entry, "albumId")); });
    return out;
}

std::vector<std::string> trackIdsIn(const std::string& payload, const std::string& bin) {
    std::vector<std::string> out;
    const Json root = parse(payload);
    forEach(member(root.get(), bin.c_str()), "tracks",
            [&](json_object* track) { out.push_back(text(track, "trackId")); });
    return out;
}

std::vector<TrackReport> trackReports(const std::string& payload, const std::string& bin) {
    std::vector<TrackReport> out;
    const Json root = parse(payload);
    // An empty bin reads the root itself. The holder's single error name goes on every track:
    // {"error":{"name":"X"},"tracks":[a,b]} gives two reports, both with error X.
    json_object* holder = bin.empty() ? root.get() : member(root.get(), bin.c_str());
    const std::string error = errorName(holder);
    forEach(holder, "tracks", [&](json_object* track) {
        out.push_back({text(track, "trackId"), text(track, "albumId"), error});
    });
    return out;
}

std::map<std::string, int> analyzerCounts(const std::string& payload) {
    std::map<std::string, int> out;
    const Json root = parse(payload);
    if (!root || !json_object_is_type(root.get(), json_type_object)) return out;
    // Every top-level member becomes one count under its own key.
    json_object_object_foreach(root.get(), key, value) out[key] = json_object_get_int(value);
    return out;
}

// Both sides of a method call use this: the probe matches answers by the "id" that
// methodCallPayload wrote.
std::string methodResponseId(const std::string& payload) {
    const Json root = parse(payload);
    return text(root.get(), "id");
}

std::vector<MissingArtAlbum> missingArtAlbums(const std::string& payload) {
    std::vector<MissingArtAlbum> out;
    const Json root = parse(payload);
    forEach(root.get(), "value", [&](json_object* entry) {
        MissingArtAlbum album{
            text(entry, "albumId"), text(entry, "artist"), text(entry, "album"), {}};
        forEach(entry, "tracks",
                [&](json_object* track) { album.trackIds.push_back(text(track, "trackId")); });
        out.push_back(std::move(album));
    });
    return out;
}

std::map<std::string, std::string> albumCovers(const std::string& albumsJson) {
    std::map<std::string, std::string> covers;
    const Json root = parse(albumsJson);
    forEach(root.get(), "albums", [&](json_object* album) {
        const std::string cover = text(album, "coverart_url");
        // Albums with no cover URL are left out. When two albums share a title, the later one
        // wins.
        if (!cover.empty()) covers[text(album, "title")] = cover;
    });
    return covers;
}

std::string tracksPayload(const std::vector<TrackChoice>& tracks) {
    const Json root(json_object_new_object());
    json_object* list = json_object_new_array();
    for (const TrackChoice& choice : tracks) {
        json_object* track = json_object_new_object();
        put(track, "trackId", choice.trackId);
        put(track, "fileName", choice.fileName);
        // An empty cover leaves the key out, so that track is sent with no cover at all.
        if (!choice.coverArt.empty()) put(track, "coverArt", choice.coverArt);
        json_object_array_add(list, track);
    }
    json_object_object_add(root.get(), "tracks", list);
    return jsonText(root.get());
}

std::string coverArtPayload(const std::vector<CoverChoice>& albums) {
    const Json root(json_object_new_object());
    json_object* list = json_object_new_array();
    for (const CoverChoice& choice : albums) {
        json_object* album = json_object_new_object();
        put(album, "albumId", choice.albumId);
        put(album, "album", choice.album);
        put(album, "albumArtist", choice.albumArtist);
        put(album, "artist", choice.artist);
        put(album, "coverArt", choice.coverArt);
        json_object_array_add(list, album);
    }
    json_object_object_add(root.get(), "albums", list);
    return jsonText(root.get());
}

std::string methodCallPayload(const std::string& id, const std::string& name) {
    const Json root(json_object_new_object());
    put(root.get(), "id", id);
    put(root.get(), "name", name);
    // The call carries an empty object as its value.
    json_object_object_add(root.get(), "value", json_object_new_object());
    return jsonText(root.get());
}

std::string preferencesPayload(const std::map<std::string, std::string>& values) {
    const Json root(json_object_new_object());
    // The map gives keys in sorted order, and every value is written as a string.
    for (const auto& [name, value] : values) put(root.get(), name.c_str(), value);
    return jsonText(root.get());
}

// Gives value as a JSON string literal with its quotes and escapes: a"b becomes "a\"b".
std::string quoted(const std::string& value) {
    const Json string(json_object_new_string_len(value.data(), static_cast<int>(value.size())));
    return jsonText(string.get());
}

}  // namespace pagescript
