#pragma once
// What the import benchmarks share: the generated library's records and
// its library file, and the references an import is measured against: a
// bare Expat pass over a library file, and the imported rows (a track row
// and a track_info row each) written by a bare SQLite bulk insert in one
// transaction, into a database file that SQLiteDB has made (same tables,
// indexes and settings).
#include <expat.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "library/db/sqlite_db.h"
#include "utl/log/syslog.h"

namespace kvbench {

// A generated library file up to its first track.
constexpr const char* kLibraryFileStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple "
    "Computer//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n\t<key>Major Version</key><integer>1</integer>\n"
    "\t<key>Tracks</key>\n\t<dict>\n";

// The generated library's track i, as the importer's record holds it.
inline juce::StringPairArray importedRecord(int i) {
    juce::StringPairArray r;
    const juce::String artist = "Artist " + juce::String(i / 120);
    const juce::String album = "Album " + juce::String(i / 12);
    r.set("Filename", "/music/" + artist + "/" + album + "/" + juce::String(i % 12 + 1) +
                          " Track " + juce::String(i) + ".mp3");
    r.set("TrackTitle", "Track " + juce::String(i));
    r.set("TrackArtist", artist);
    r.set("AlbumArtist", i % 3 == 0 ? juce::String() : artist);
    r.set("AlbumTitle", album);
    r.set("Genre_2", i % 5 == 0 ? juce::String() : juce::String("Rock"));
    r.set("TrackNumber", juce::String(i % 12 + 1));
    r.set("Year", i % 7 == 0 ? juce::String() : juce::String(1960 + i % 60));
    r.set("AlbumArt", juce::String(i % 2));
    r.set("state", "0");
    return r;
}

// The library file's location of a path.
inline std::string escapedLocation(const juce::String& path) {
    return "file://localhost" + path.replace(" ", "%20").toStdString();
}

// Writes the player's library file of the records.
inline void writeLibraryFile(const std::string& file, const SQLiteDB::RecordList& records) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wb"),
                                                        &std::fclose);
    std::fputs(kLibraryFileStart, out.get());
    auto entry = [&](const char* key, const juce::String& value, const char* kind) {
        if (value.isNotEmpty())
            std::fprintf(out.get(), "\t\t\t<key>%s</key><%s>%s</%s>\n", key, kind,
                         value.toRawUTF8(), kind);
    };
    for (size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        std::fprintf(out.get(),
                     "\t\t<key>%zu</key>\n\t\t<dict>\n\t\t\t<key>Track ID</key><integer>%zu"
                     "</integer>\n",
                     i + 1, i + 1);
        entry("Name", r["TrackTitle"], "string");
        entry("Artist", r["TrackArtist"], "string");
        entry("Album Artist", r["AlbumArtist"], "string");
        entry("Album", r["AlbumTitle"], "string");
        entry("Genre", r["Genre_2"], "string");
        entry("Kind", "MPEG audio file", "string");
        entry("Size", juce::String(4000000 + static_cast<int>(i)), "integer");
        entry("Total Time", juce::String(200000 + static_cast<int>(i % 90000)), "integer");
        entry("Track Number", r["TrackNumber"], "integer");
        entry("Year", r["Year"], "integer");
        entry("Date Added", "2015-07-01T09:00:10Z", "date");
        entry("Artwork Count", r["AlbumArt"], "integer");
        entry("Persistent ID",
              juce::String::toHexString(static_cast<juce::int64>(i) + 1).paddedLeft('0', 16),
              "string");
        entry("Track Type", "File", "string");
        std::fprintf(out.get(), "\t\t\t<key>Location</key><string>%s</string>\n\t\t</dict>\n",
                     escapedLocation(r["Filename"]).c_str());
    }
    std::fputs("\t</dict>\n\t<key>Playlists</key>\n\t<array>\n\t</array>\n</dict>\n</plist>\n",
               out.get());
}

// A new temporary home whose player library file the importer's fallback
// search finds: HOME, TMPDIR and the registry file point into it, and the
// log writes no debug lines, as the program runs. Answers the home, and the
// library file's path in libraryFile.
inline std::string makeLibraryHome(const char* name, std::string* libraryFile) {
    std::string pattern = std::string("/tmp/") + name + "_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};
    setenv("HOME", pattern.c_str(), 1);
    setenv("TMPDIR", pattern.c_str(), 1);
    setenv("KV_REGISTRY_FILE", (pattern + "/registry.txt").c_str(), 1);
    utl::setlogmask(63);
    std::filesystem::create_directories(pattern + "/My Music/iTunes");
    *libraryFile = pattern + "/My Music/iTunes/iTunes Music Library.xml";
    return pattern;
}

// Seconds a bare Expat pass over file takes, read in the parser's chunks.
inline double bareExpatSeconds(const std::string& file) {
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                   &XML_ParserFree);
    XML_SetElementHandler(
        parser.get(), [](void*, const XML_Char*, const XML_Char**) {},
        [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser.get(), [](void*, const XML_Char*, int) {});
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"),
                                                       &std::fclose);
    std::vector<char> chunk(10240);
    for (;;) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), in.get());
        if (XML_Parse(parser.get(), chunk.data(), static_cast<int>(got), got < chunk.size()) ==
                XML_STATUS_ERROR ||
            got < chunk.size())
            break;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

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
