#pragma once
// The reference of the import benchmarks: the imported rows (a track row
// and a track_info row each) written by a bare SQLite bulk insert in one
// transaction, into a database file that SQLiteDB has made (same tables,
// indexes and settings).
#include <sqlite3.h>

#include <chrono>
#include <string>

#include "library/db/sqlite_db.h"

namespace kvbench {

// Seconds the insert of records took, without opening and closing.
inline double rawTrackInsertSeconds(const std::string& path, const SQLiteDB::RecordList& records) {
    { SQLiteDB schema{juce::String(path)}; }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous = OFF; PRAGMA temp_store = MEMORY;", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* track = nullptr;
    sqlite3_stmt* info = nullptr;
    sqlite3_prepare_v2(db, "insert into track (id, Filename) values (NULL, ?)", -1, &track,
                       nullptr);
    sqlite3_prepare_v2(db,
                       "insert into track_info (trackId, TrackTitle, TrackArtist, AlbumArtist, "
                       "AlbumTitle, Genre, TrackNumber, Year, AlbumArt, state) values "
                       "(?,?,?,?,?,?,?,?,?,?)",
                       -1, &info, nullptr);
    const char* const textKeys[] = {"TrackTitle", "TrackArtist", "AlbumArtist", "AlbumTitle",
                                    "Genre_2"};
    const char* const intKeys[] = {"TrackNumber", "Year", "AlbumArt", "state"};
    const auto started = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& r : records) {
        sqlite3_bind_text(track, 1, r["Filename"].toRawUTF8(), -1, SQLITE_TRANSIENT);
        sqlite3_step(track);
        sqlite3_reset(track);
        sqlite3_bind_int64(info, 1, sqlite3_last_insert_rowid(db));
        int column = 2;
        for (const char* key : textKeys) {
            const juce::String& value = r[key];
            if (value.isEmpty())
                sqlite3_bind_null(info, column++);
            else
                sqlite3_bind_text(info, column++, value.toRawUTF8(), -1, SQLITE_TRANSIENT);
        }
        for (const char* key : intKeys) {
            const juce::String& value = r[key];
            if (value.isEmpty())
                sqlite3_bind_null(info, column++);
            else
                sqlite3_bind_int64(info, column++, value.getLargeIntValue());
        }
        sqlite3_step(info);
        sqlite3_reset(info);
    }
    sqlite3_exec(db, "END", nullptr, nullptr, nullptr);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    sqlite3_finalize(track);
    sqlite3_finalize(info);
    sqlite3_close(db);
    return seconds;
}

}  // namespace kvbench
