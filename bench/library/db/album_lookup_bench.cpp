// The album-art repair's database work in a large library.
//
// The repair asks the database for the files of each album the page sent
// (SQLiteDB::getAlbumTrackFilenames). The library holds --tracks tracks
// (300,000 by default) in albums of 12, imported the way the importer does;
// one pass asks for --albums albums (1,000) spread over the library. Beside
// it, the bare pass over the same data: the same query prepared once on a
// plain SQLite connection and stepped for the same albums; and the same bare
// pass once the album index is dropped, as files written before the index
// existed were until they were opened again. Times and ratios are printed.
//
// Usage: kv_library_db_album_bench [--tracks=N] [--albums=N]
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "library/db/sqlite_db.h"
#include "utl/log/syslog.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kAlbumQuery =
    "select track.Filename from track_info, track where track_info.AlbumTitle = ? and "
    "track_info.TrackArtist = ? and track_info.trackId = track.id";

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string title(int album) {
    return "Album " + std::to_string(album);
}
std::string artist(int album) {
    return "Artist " + std::to_string(album / 10);
}

// The bare pass: one statement, bound and stepped per album; the file
// names found.
long barePass(sqlite3* db, const std::vector<int>& albums) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, kAlbumQuery, -1, &stmt, nullptr) != SQLITE_OK) return -1;
    long files = 0;
    for (int album : albums) {
        const std::string t = title(album), a = artist(album);
        sqlite3_bind_text(stmt, 1, t.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, a.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(stmt) == SQLITE_ROW) ++files;
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    int tracks = 300000, lookups = 1000;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tracks=", 9) == 0) tracks = std::atoi(argv[i] + 9);
        if (std::strncmp(argv[i], "--albums=", 9) == 0) lookups = std::atoi(argv[i] + 9);
    }
    utl::setlogmask(0);
    const fs::path root =
        fs::temp_directory_path() / ("kv-album-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    const std::string path = (root / "CleanupDB").string();

    const int albumCount = (tracks + 11) / 12;
    std::vector<int> albums;
    for (int i = 0; i < lookups; ++i)
        albums.push_back(static_cast<int>((static_cast<long long>(i) * 7919) % albumCount));

    double repairSeconds = 0;
    long repairFiles = 0;
    {
        SQLiteDB db{juce::String(path)};
        SQLiteDB::RecordList batch;
        for (int i = 0; i < tracks; ++i) {
            juce::StringPairArray record;
            record.set("Filename", "/music/" + juce::String(i) + ".mp3");
            record.set("TrackTitle", "Track " + juce::String(i));
            record.set("TrackArtist", juce::String(artist(i / 12)));
            record.set("AlbumTitle", juce::String(title(i / 12)));
            record.set("TrackNumber", juce::String(i % 12 + 1));
            record.set("state", "0");
            batch.push_back(record);
            if (batch.size() == 500 || i + 1 == tracks) {
                db.writeTrackInfo(batch);
                batch.clear();
            }
        }
        const auto start = Clock::now();
        for (int album : albums) {
            juce::StringArray files;
            db.getAlbumTrackFilenames(juce::String(title(album)), juce::String(artist(album)),
                                      files);
            repairFiles += files.size();
        }
        repairSeconds = secondsSince(start);
    }

    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    auto start = Clock::now();
    const long bareFiles = barePass(raw, albums);
    const double bareSeconds = secondsSince(start);
    sqlite3_exec(raw, "DROP INDEX track_info_album_index", nullptr, nullptr, nullptr);
    start = Clock::now();
    const long scanFiles = barePass(raw, albums);
    const double scanSeconds = secondsSince(start);
    sqlite3_close(raw);

    std::printf("%-46s %10s %10s %10s\n", "pass", "seconds", "files", "vs bare");
    std::printf("%-46s %10.3f %10ld %10.2f\n", "repair lookups (SQLiteDB)", repairSeconds,
                repairFiles, repairSeconds / bareSeconds);
    std::printf("%-46s %10.3f %10ld %10.2f\n", "bare lookups (one statement)", bareSeconds,
                bareFiles, 1.0);
    std::printf("%-46s %10.3f %10ld %10.2f\n", "bare lookups without the album index", scanSeconds,
                scanFiles, scanSeconds / bareSeconds);
    std::printf("tracks %d, albums asked %d\n", tracks, lookups);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
