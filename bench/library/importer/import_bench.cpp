// The whole library import, beside its reference, at 10k, 100k and 300k
// tracks.
//
// For each size a library file is generated, and a synchronous importer
// reads it into a new database: the first pass, then an unchanged second
// pass. The reference is what the import cannot do without: a bare Expat
// pass over the same file plus a bare SQLite bulk insert of the same rows.
// Each figure is the median of three runs; the table prints seconds and the
// ratio to the reference (goals: first pass at most 1.5, unchanged pass at
// most 1.0), for the database's durable setting (write-ahead log, normal
// syncs) and for the unsynced setting of older versions, side by side.
//
// Usage: kv_library_importer_bench [tracks ...]   (default 10000 100000 300000)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/library/import_reference.h"
#include "library/importer/itunes_importer.h"
#include "utl/log/syslog.h"

namespace {

using Clock = std::chrono::steady_clock;

class BenchHost : public ImporterHost {
public:
    SQLiteDB* getDatabase() override { return db; }
    CKivoroClientPlayer* GetConnectedPlayer() override { return nullptr; }
    std::int64_t getLastImportTime() override { return 0; }
    void setLastImportTime(std::int64_t) override {}
    void notifyApplication(int) override {}
    AlbumArtRequestList& albumArtRequests() override { return albums; }

    SQLiteDB* db = nullptr;
    AlbumArtRequestList albums;
};

std::string escapedLocation(const juce::String& path) {
    return "file://localhost" + path.replace(" ", "%20").toStdString();
}

void writeLibrary(const std::string& file, const SQLiteDB::RecordList& records) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wb"),
                                                        &std::fclose);
    std::fputs(kvbench::kLibraryFileStart, out.get());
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double importSeconds(BenchHost& host) {
    ImporterTiming timing;
    timing.sleepMs = [](int) {};
    const auto started = Clock::now();
    CKivoroItunesImporter importer(-1, host, timing);
    importer.startImport();
    return std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000, 300000};
    char pattern[] = "/tmp/kv_import_bench_XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder) return 1;
    const std::string root = folder;
    // The importer's fallback search finds the library in this home.
    setenv("HOME", root.c_str(), 1);
    setenv("TMPDIR", root.c_str(), 1);
    setenv("KV_REGISTRY_FILE", (root + "/registry.txt").c_str(), 1);
    utl::setlogmask(63);  // as the program runs: no debug lines
    const std::string library = root + "/My Music/iTunes/iTunes Music Library.xml";
    std::filesystem::create_directories(root + "/My Music/iTunes");

    std::printf("%8s | %9s %9s %9s | %-17s | %9s %6s | %9s %6s\n", "tracks", "expat s", "insert s",
                "ref s", "setting", "first s", "ratio", "again s", "ratio");
    int serial = 0;
    for (int tracks : sizes) {
        if (tracks <= 0) continue;
        SQLiteDB::RecordList records;
        records.reserve(static_cast<size_t>(tracks));
        for (int i = 0; i < tracks; ++i) records.push_back(kvbench::importedRecord(i));
        writeLibrary(library, records);
        constexpr SQLiteDB::Durability kSettings[] = {SQLiteDB::Durability::kDurable,
                                                      SQLiteDB::Durability::kUnsynced};
        std::vector<double> expat, insert, reference, first[2], again[2];
        for (int run = 0; run < 3; ++run) {
            const std::string rawPath = root + "/raw" + std::to_string(++serial) + "/CleanupDB";
            std::filesystem::create_directories(std::filesystem::path(rawPath).parent_path());
            expat.push_back(kvbench::bareExpatSeconds(library));
            insert.push_back(kvbench::rawTrackInsertSeconds(rawPath, records));
            reference.push_back(expat.back() + insert.back());
            for (int s = 0; s < 2; ++s) {
                const std::string path = root + "/db" + std::to_string(++serial) + "/CleanupDB";
                std::filesystem::create_directories(std::filesystem::path(path).parent_path());
                SQLiteDB db{juce::String(path), kSettings[s]};
                BenchHost host;
                host.db = &db;
                first[s].push_back(importSeconds(host));
                again[s].push_back(importSeconds(host));
            }
        }
        const double ref = median(reference);
        const char* const names[] = {"durable", "unsynced (before)"};
        for (int s = 0; s < 2; ++s)
            std::printf("%8d | %9.3f %9.3f %9.3f | %-17s | %9.3f %6.2f | %9.3f %6.2f\n", tracks,
                        median(expat), median(insert), ref, names[s], median(first[s]),
                        median(first[s]) / ref, median(again[s]), median(again[s]) / ref);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(root);
    return 0;
}
