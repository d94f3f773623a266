#pragma once
// The tables of the player's library store (library_store.h) and the keys
// of its table of library values. Inside the store's own files only.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/player/library_file.h"
#include "platform/player/tag_fields.h"

namespace kv::player {

// The store's layout version; a store of a later one is not opened.
constexpr int kStoreSchema = 1;

constexpr const char* kStoreTables = R"sql(
CREATE TABLE library (key TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE tracks (
    track_id INTEGER PRIMARY KEY,
    persistent_id INTEGER NOT NULL UNIQUE,
    position INTEGER NOT NULL UNIQUE,
    kind INTEGER NOT NULL,
    location TEXT,
    name TEXT,
    name_from_file INTEGER NOT NULL DEFAULT 0,
    file_name_was_title INTEGER NOT NULL DEFAULT 0,
    artist TEXT,
    album_artist TEXT,
    album TEXT,
    genre TEXT,
    composer TEXT,
    comment TEXT,
    year INTEGER NOT NULL DEFAULT 0,
    track_number INTEGER NOT NULL DEFAULT 0,
    track_count INTEGER NOT NULL DEFAULT 0,
    disc_number INTEGER NOT NULL DEFAULT 0,
    disc_count INTEGER NOT NULL DEFAULT 0,
    bit_rate INTEGER NOT NULL DEFAULT 0,
    file_identity TEXT,
    other TEXT NOT NULL DEFAULT '');
CREATE INDEX tracks_by_location ON tracks (location, position);
CREATE TABLE artwork (
    track_id INTEGER NOT NULL,
    number INTEGER NOT NULL,
    path TEXT NOT NULL,
    PRIMARY KEY (track_id, number)) WITHOUT ROWID;
CREATE TABLE playlists (
    playlist_id INTEGER PRIMARY KEY,
    persistent_id INTEGER NOT NULL UNIQUE,
    position INTEGER NOT NULL UNIQUE,
    parent_persistent_id INTEGER NOT NULL DEFAULT 0,
    name TEXT NOT NULL,
    master INTEGER NOT NULL DEFAULT 0,
    special_kind INTEGER NOT NULL DEFAULT 0,
    other TEXT NOT NULL DEFAULT '');
CREATE TABLE playlist_items (
    playlist_id INTEGER NOT NULL,
    position INTEGER NOT NULL,
    track_id INTEGER NOT NULL,
    PRIMARY KEY (playlist_id, position)) WITHOUT ROWID;
CREATE INDEX playlist_items_by_track ON playlist_items (playlist_id, track_id);
CREATE TABLE media_writes (
    write_id INTEGER PRIMARY KEY AUTOINCREMENT,
    track_id INTEGER NOT NULL,
    file TEXT NOT NULL,
    before TEXT NOT NULL,
    copy TEXT NOT NULL,
    staged TEXT NOT NULL DEFAULT '',
    journal BLOB);
)sql";

// A track's field, its column and where StoredTrack holds it (a name also
// sets whether it is the file's, and whether the file's name was a title).
struct FieldColumn {
    TagFields field;
    const char* name;
    std::optional<std::string> StoredTrack::*text;
    std::int32_t StoredTrack::*number;
};
const FieldColumn kFieldColumns[] = {
    {kTagName, "name", &StoredTrack::name, nullptr},
    {kTagArtist, "artist", &StoredTrack::artist, nullptr},
    {kTagAlbumArtist, "album_artist", &StoredTrack::albumArtist, nullptr},
    {kTagAlbum, "album", &StoredTrack::album, nullptr},
    {kTagGenre, "genre", &StoredTrack::genre, nullptr},
    {kTagComposer, "composer", &StoredTrack::composer, nullptr},
    {kTagComment, "comment", &StoredTrack::comment, nullptr},
    {kTagYear, "year", nullptr, &StoredTrack::year},
    {kTagTrackNumber, "track_number", nullptr, &StoredTrack::trackNumber},
    {kTagTrackCount, "track_count", nullptr, &StoredTrack::trackCount},
    {kTagDiscNumber, "disc_number", nullptr, &StoredTrack::discNumber},
    {kTagDiscCount, "disc_count", nullptr, &StoredTrack::discCount},
};

// Keys of the table `library`.
constexpr const char* kMetaSchema = "schema";
constexpr const char* kMetaLibraryPersistentId = "library persistent id";
constexpr const char* kMetaNextId = "next id";  // tracks and playlists share ids
constexpr const char* kMetaVersion = "version";
constexpr const char* kMetaRootKeys = "root keys";
constexpr const char* kMetaPlayState = "play state";
constexpr const char* kMetaGeneration = "generation";  // changes the export shows, counted
constexpr const char* kMetaExportedGeneration = "exported generation";
constexpr const char* kMetaExportIdentity = "export identity";
// The random mark of the store's generation (StoreMark), new with each, and
// the mark of the last library file the store wrote, was built from, or took
// in: a library file of any other mark is not one the store knows.
constexpr const char* kMetaGenerationMark = "generation mark";
constexpr const char* kMetaKnownExportMark = "known export mark";
// The store's mark when it held what that library file holds (none in a
// store from before it was kept): while the store's mark is still this, a
// file of the known mark that was changed since is a change of the store's
// own state.
constexpr const char* kMetaKnownExportState = "known export state";
// The store's latest exports, each noted (synced) before it is put in place:
// "<mark> <size> <digest>" a line (formatOwnExport), the latest last.
constexpr const char* kMetaOwnExports = "own exports";

}  // namespace kv::player
