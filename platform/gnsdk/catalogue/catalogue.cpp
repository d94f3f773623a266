/*
 * Reads and writes a music catalogue as JSON through json-c. parseCatalogue checks that the whole
 * text is one object, reads an optional "genres" list and a required "albums" list, and hands each
 * element to parseGenre, parseAlbum and, in turn, parseTrack. These pull fields through readText
 * and readInt. The first failure stops the parse and leaves a single message in error.
 * writeCatalogue builds the same shape, leaving out empty texts and zero numbers through putText
 * and putInt, and fingerprints pass through encodeFingerprint and decodeFingerprint.
 */
#include "platform/gnsdk/catalogue/catalogue.h"

#include <json-c/json.h>

#include <memory>

#include "platform/gnsdk/catalogue/fingerprint.h"

namespace gnsdk {
namespace {

// Lets unique_ptr release the parse tree with json_object_put, which releases the root and the
// objects it owns.
struct JsonDeleter {
    void operator()(json_object* object) const { json_object_put(object); }
};
using JsonPtr = std::unique_ptr<json_object, JsonDeleter>;

// Null when the key is absent; the returned object is borrowed from its parent and must not be
// put.
json_object* member(json_object* object, const char* key) {
    json_object* value = nullptr;
    return json_object_object_get_ex(object, key, &value) ? value : nullptr;
}

// A text member; a missing one is empty, a number is written in decimal.
bool readText(json_object* object, const char* key, std::string* out, bool required,
              std::string* error) {
    // A member holding JSON null counts as missing, so an optional one leaves out untouched and a
    // required one fails.
    json_object* value = member(object, key);
    if (value == nullptr || json_object_is_type(value, json_type_null)) {
        if (required) *error = std::string("missing \"") + key + "\"";
        return !required;
    }
    // Whole numbers are accepted as text, so "disc": 2 reads as "2"; other types such as doubles
    // or booleans fail below.
    if (json_object_is_type(value, json_type_int)) {
        *out = std::to_string(json_object_get_int64(value));
        return true;
    }
    if (!json_object_is_type(value, json_type_string)) {
        *error = std::string("\"") + key + "\" is not a text";
        return false;
    }
    // The length is passed, so text with embedded NUL bytes is kept whole.
    out->assign(json_object_get_string(value), size_t(json_object_get_string_len(value)));
    // A required text that is present but empty fails as well.
    if (required && out->empty()) {
        *error = std::string("empty \"") + key + "\"";
        return false;
    }
    return true;
}

bool readInt(json_object* object, const char* key, int* out, bool required, std::string* error) {
    json_object* value = member(object, key);
    // Unlike readText, a JSON null is not taken as missing here; it fails as not a whole number.
    if (value == nullptr) {
        if (required) *error = std::string("missing \"") + key + "\"";
        return !required;
    }
    if (!json_object_is_type(value, json_type_int)) {
        *error = std::string("\"") + key + "\" is not a whole number";
        return false;
    }
    const int64_t number = json_object_get_int64(value);
    // The accepted range is 0 to 1000000, so the value always fits the int it is stored in.
    if (number < 0 || number > 1000000) {
        *error = std::string("\"") + key + "\" is out of range";
        return false;
    }
    *out = int(number);
    return true;
}

// A member that exists but is not an array reads as absent, so callers report it as a missing
// list.
json_object* array(json_object* object, const char* key) {
    json_object* value = member(object, key);
    return value != nullptr && json_object_is_type(value, json_type_array) ? value : nullptr;
}

bool parseTrack(json_object* object, CatalogueTrack* track, std::string* error) {
    if (!json_object_is_type(object, json_type_object)) {
        *error = "a track is not an object";
        return false;
    }
    // The fingerprint is read as text first and decoded only when present; an absent or empty one
    // leaves track->fingerprint untouched.
    std::string fingerprint;
    if (!readInt(object, "number", &track->number, true, error) ||
        !readText(object, "title", &track->title, true, error) ||
        !readText(object, "artist", &track->artist, false, error) ||
        !readText(object, "date", &track->date, false, error) ||
        !readText(object, "date_released", &track->dateReleased, false, error) ||
        !readText(object, "composer", &track->composer, false, error) ||
        !readText(object, "product_id", &track->productId, false, error) ||
        !readInt(object, "genre", &track->genre, false, error) ||
        !readText(object, "file", &track->file, false, error) ||
        !readText(object, "fingerprint", &fingerprint, false, error))
        return false;
    // Reaching here means every field read succeeded; any earlier failure already returned with
    // its message in error.
    if (!fingerprint.empty() && !decodeFingerprint(fingerprint, &track->fingerprint)) {
        *error = "track \"" + track->title + "\": the fingerprint does not decode";
        return false;
    }
    return true;
}

bool parseAlbum(json_object* object, CatalogueAlbum* album, std::string* error) {
    if (!json_object_is_type(object, json_type_object)) {
        *error = "an album is not an object";
        return false;
    }
    if (!readText(object, "title", &album->title, true, error) ||
        !readText(object, "artist", &album->artist, true, error) ||
        !readText(object, "date", &album->date, false, error) ||
        !readText(object, "date_released", &album->dateReleased, false, error) ||
        !readText(object, "disc", &album->disc, false, error) ||
        !readText(object, "discs", &album->discs, false, error) ||
        !readText(object, "composer", &album->composer, false, error) ||
        !readText(object, "coverart_url", &album->coverartUrl, false, error) ||
        !readInt(object, "genre", &album->genre, false, error))
        return false;
    // Unlike genres, an album must carry a tracks list, though that list may be empty.
    json_object* tracks = array(object, "tracks");
    if (tracks == nullptr) {
        *error = "album \"" + album->title + "\" has no \"tracks\" list";
        return false;
    }
    // The first bad track ends the whole parse, so album->tracks holds only the tracks before it.
    for (size_t i = 0; i < json_object_array_length(tracks); ++i) {
        CatalogueTrack track;
        if (!parseTrack(json_object_array_get_idx(tracks, i), &track, error)) return false;
        album->tracks.push_back(std::move(track));
    }
    return true;
}

bool parseGenre(json_object* object, CatalogueGenre* genre, std::string* error) {
    if (!json_object_is_type(object, json_type_object)) {
        *error = "a genre is not an object";
        return false;
    }
    if (!readInt(object, "id", &genre->id, true, error)) return false;
    json_object* names = member(object, "names");
    if (names == nullptr || !json_object_is_type(names, json_type_object)) {
        *error = "genre " + std::to_string(genre->id) + " has no \"names\"";
        return false;
    }
    // Each member of names maps a language key to a list of name levels.
    json_object_object_foreach(names, language, levels) {
        if (!json_object_is_type(levels, json_type_array)) {
            *error = "genre names are not a list";
            return false;
        }
        // operator[] creates the language's list on first use, and texts are appended to it.
        std::vector<std::string>& texts = genre->names[language];
        // Entries past the third are ignored.
        for (size_t i = 0; i < json_object_array_length(levels) && i < 3; ++i) {
            json_object* text = json_object_array_get_idx(levels, i);
            // A non-string entry keeps its place as an empty text, so the positions of the later
            // levels stay the same.
            texts.emplace_back(
                json_object_is_type(text, json_type_string) ? json_object_get_string(text) : "");
        }
    }
    return true;
}

// Empty texts are left out entirely; on reading, an absent optional key leaves the field as it
// was.
void putText(json_object* object, const char* key, const std::string& value) {
    if (!value.empty())
        json_object_object_add(object, key,
                               json_object_new_string_len(value.data(), int(value.size())));
}

// Zero is treated as unset and left out, matching how readInt handles an absent optional key.
void putInt(json_object* object, const char* key, int value) {
    if (value != 0) json_object_object_add(object, key, json_object_new_int(value));
}

}  // namespace

// Linear search over genres: the first genre with a matching id wins, and null means there is
// none.
const CatalogueGenre* Catalogue::findGenre(int id) const {
    for (const CatalogueGenre& genre : genres)
        if (genre.id == id) return &genre;
    return nullptr;
}

// The catalogue is reset before parsing, so a failed parse leaves only the entries read before the
// failure and never leftovers from an earlier call.
bool parseCatalogue(const std::string& json, Catalogue* catalogue, std::string* error) {
    *catalogue = Catalogue();
    json_tokener* tokener = json_tokener_new();
    JsonPtr root(json_tokener_parse_ex(tokener, json.data(), int(json.size())));
    // Both checks are needed: success alone allows trailing text such as "{} x", which leaves the
    // parse end short of the text's size; incomplete input such as "{" does not report success.
    const bool complete = json_tokener_get_error(tokener) == json_tokener_success &&
                          json_tokener_get_parse_end(tokener) == json.size();
    // root owns the parsed tree apart from the tokener, so freeing the tokener here is fine.
    json_tokener_free(tokener);
    if (root == nullptr || !complete || !json_object_is_type(root.get(), json_type_object)) {
        *error = "not a JSON object";
        return false;
    }
    // genres is optional; a missing or non-array member leaves the list empty.
    if (json_object* genres = array(root.get(), "genres")) {
        for (size_t i = 0; i < json_object_array_length(genres); ++i) {
            CatalogueGenre genre;
            if (!parseGenre(json_object_array_get_idx(genres, i), &genre, error)) return false;
            catalogue->genres.push_back(std::move(genre));
        }
    }
    json_object* albums = array(root.get(), "albums");
    if (albums == nullptr) {
        *error = "no \"albums\" list";
        return false;
    }
    for (size_t i = 0; i < json_object_array_length(albums); ++i) {
        CatalogueAlbum album;
        if (!parseAlbum(json_object_array_get_idx(albums, i), &album, error)) return false;
        catalogue->albums.push_back(std::move(album));
    }
    return true;
}

// Builds a fresh tree owned by root; each object added to a parent passes its ownership on, so
// only root is released at the end.
std::string writeCatalogue(const Catalogue& catalogue) {
    JsonPtr root(json_object_new_object());
    json_object* genres = json_object_new_array();
    for (const CatalogueGenre& genre : catalogue.genres) {
        json_object* g = json_object_new_object();
        // Genre ids, and below them track numbers, are written even when zero, because parsing
        // requires both.
        json_object_object_add(g, "id", json_object_new_int(genre.id));
        json_object* names = json_object_new_object();
        for (const auto& [language, texts] : genre.names) {
            json_object* levels = json_object_new_array();
            for (const std::string& text : texts)
                json_object_array_add(levels, json_object_new_string(text.c_str()));
            json_object_object_add(names, language.c_str(), levels);
        }
        json_object_object_add(g, "names", names);
        json_object_array_add(genres, g);
    }
    json_object_object_add(root.get(), "genres", genres);
    json_object* albums = json_object_new_array();
    for (const CatalogueAlbum& album : catalogue.albums) {
        json_object* a = json_object_new_object();
        putText(a, "title", album.title);
        putText(a, "artist", album.artist);
        putText(a, "date", album.date);
        putText(a, "date_released", album.dateReleased);
        putText(a, "disc", album.disc);
        putText(a, "discs", album.discs);
        putText(a, "composer", album.composer);
        putText(a, "coverart_url", album.coverartUrl);
        putInt(a, "genre", album.genre);
        json_object* tracks = json_object_new_array();
        for (const CatalogueTrack& track : album.tracks) {
            json_object* t = json_object_new_object();
            json_object_object_add(t, "number", json_object_new_int(track.number));
            putText(t, "title", track.title);
            putText(t, "artist", track.artist);
            putText(t, "date", track.date);
            putText(t, "date_released", track.dateReleased);
            putText(t, "composer", track.composer);
            putText(t, "product_id", track.productId);
            putInt(t, "genre", track.genre);
            // Only non-empty fingerprints are encoded, mirroring parseTrack, which decodes only a
            // non-empty text.
            if (!track.fingerprint.empty())
                putText(t, "fingerprint", encodeFingerprint(track.fingerprint));
            json_object_array_add(tracks, t);
        }
        json_object_object_add(a, "tracks", tracks);
        json_object_array_add(albums, a);
    }
    json_object_object_add(root.get(), "albums", albums);
    // The std::string is built from json-c's buffer before root releases it. The output is
    // pretty-printed with '/' left unescaped, so cover-art URLs read as written.
    return json_object_to_json_string_ext(root.get(),
                                          JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE);
}

}  // namespace gnsdk
