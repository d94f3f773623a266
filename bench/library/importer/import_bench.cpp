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
    std::string library;
    const std::string root = kvbench::makeLibraryHome("kv_import_bench", &library);
    if (root.empty()) return 1;

    std::printf("%8s | %9s %9s %9s | %-17s | %9s %6s | %9s %6s\n", "tracks", "expat s", "insert s",
                "ref s", "setting", "first s", "ratio", "again s", "ratio");
    int serial = 0;
    for (int tracks : sizes) {
        if (tracks <= 0) continue;
        SQLiteDB::RecordList records;
        records.reserve(static_cast<size_t>(tracks));
        for (int i = 0; i < tracks; ++i) records.push_back(kvbench::importedRecord(i));
        kvbench::writeLibraryFile(library, records);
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
