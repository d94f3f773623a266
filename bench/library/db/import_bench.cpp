// The library importer's batch write against a plain SQLite bulk insert.
//
// Imports N records (default 100000) in batches of 500 through
// SQLiteDB::writeTrackInfo, as the importer does: a first pass into an
// empty database, an unchanged second pass, and a pass in which 1% of the
// records changed. The reference is a raw SQLite bulk insert of the same
// rows (a track row and a track_info row each) in one transaction, into a
// file with the same schema and settings. Each pass prints its records per
// second and its ratio to the reference, and the longest time one batch
// call held the database lock (a batch holds it for the whole call). Every
// pass runs twice: with the durable setting the program uses (write-ahead
// log, normal syncs) and with the unsynced setting of older versions
// (synchronous off), for what durability costs.
//
// Usage: kv_library_db_bench [--records=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/library/import_reference.h"
#include "library/db/sqlite_db.h"
#include "utl/log/syslog.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatchSize = 500;  // the importer's batch

int g_records = 100000;
std::string g_folder;
int g_fileSerial = 0;

struct PassResult {
    double seconds = 0;
    double maxBatchMs = 0;
};
std::map<std::string, PassResult> g_results;

SQLiteDB::RecordList makeLibrary(int count) {
    SQLiteDB::RecordList library;
    library.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) library.push_back(kvbench::importedRecord(i));
    return library;
}

const SQLiteDB::RecordList& library() {
    static const SQLiteDB::RecordList records = makeLibrary(g_records);
    return records;
}

std::string freshPath() {
    return g_folder + "/db" + std::to_string(++g_fileSerial) + "/CleanupDB";
}

// One import pass in batches; returns the time of the slowest batch call.
double importPass(SQLiteDB& db, const SQLiteDB::RecordList& records) {
    double maxMs = 0;
    for (size_t start = 0; start < records.size(); start += kBatchSize) {
        const auto end = std::min(records.size(), start + kBatchSize);
        const SQLiteDB::RecordList batch(records.begin() + static_cast<long>(start),
                                         records.begin() + static_cast<long>(end));
        const auto t0 = Clock::now();
        db.writeTrackInfo(batch);
        maxMs =
            std::max(maxMs, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return maxMs;
}

void report(benchmark::State& state, const std::string& name, double seconds, double maxBatchMs) {
    state.SetIterationTime(seconds);
    state.counters["records/s"] = g_records / seconds;
    if (maxBatchMs > 0) state.counters["max_batch_ms"] = maxBatchMs;
    auto& result = g_results[name];
    result.seconds = seconds;
    result.maxBatchMs = std::max(result.maxBatchMs, maxBatchMs);
}

void BM_RawBulkInsert(benchmark::State& state) {
    for (auto _ : state)
        report(state, "raw bulk insert (reference)",
               kvbench::rawTrackInsertSeconds(freshPath(), library()), 0);
}

// The two settings compared, by benchmark argument.
const SQLiteDB::Durability kSettings[] = {SQLiteDB::Durability::kDurable,
                                          SQLiteDB::Durability::kUnsynced};
const char* const kSettingNames[] = {"durable", "unsynced (before)"};

SQLiteDB::Durability setting(const benchmark::State& state) {
    return kSettings[state.range(0)];
}
std::string passName(const char* pass, const benchmark::State& state) {
    return std::string(pass) + ", " + kSettingNames[state.range(0)];
}

void BM_ImportFirstPass(benchmark::State& state) {
    for (auto _ : state) {
        SQLiteDB db{juce::String(freshPath()), setting(state)};
        const auto t0 = Clock::now();
        const double maxMs = importPass(db, library());
        report(state, passName("import: first pass", state),
               std::chrono::duration<double>(Clock::now() - t0).count(), maxMs);
    }
}

void BM_ImportUnchangedPass(benchmark::State& state) {
    for (auto _ : state) {
        SQLiteDB db{juce::String(freshPath()), setting(state)};
        importPass(db, library());
        const auto t0 = Clock::now();
        const double maxMs = importPass(db, library());
        report(state, passName("import: unchanged pass", state),
               std::chrono::duration<double>(Clock::now() - t0).count(), maxMs);
    }
}

void BM_ImportOnePercentChanged(benchmark::State& state) {
    for (auto _ : state) {
        SQLiteDB db{juce::String(freshPath()), setting(state)};
        importPass(db, library());
        SQLiteDB::RecordList changed = library();
        for (size_t i = 0; i < changed.size(); i += 100)
            changed[i].set("TrackTitle", changed[i]["TrackTitle"] + " (remastered)");
        const auto t0 = Clock::now();
        const double maxMs = importPass(db, changed);
        report(state, passName("import: 1% changed pass", state),
               std::chrono::duration<double>(Clock::now() - t0).count(), maxMs);
    }
}

void printSummary() {
    const auto reference = g_results.find("raw bulk insert (reference)");
    if (reference == g_results.end() || reference->second.seconds <= 0) return;
    const double referenceRate = g_records / reference->second.seconds;
    std::printf("\n%d records, batches of %d\n", g_records, kBatchSize);
    std::printf("%-50s %14s %18s %16s\n", "pass", "records/s", "ratio to raw", "max batch (ms)");
    std::printf("%-50s %14.0f %18s %16s\n", reference->first.c_str(), referenceRate, "1.00", "-");
    for (const char* pass :
         {"import: first pass", "import: unchanged pass", "import: 1% changed pass"}) {
        for (const char* setting : kSettingNames) {
            const std::string name = std::string(pass) + ", " + setting;
            const auto found = g_results.find(name);
            if (found == g_results.end() || found->second.seconds <= 0) continue;
            const double rate = g_records / found->second.seconds;
            std::printf("%-50s %14.0f %17.2fx %16.1f\n", name.c_str(), rate, rate / referenceRate,
                        found->second.maxBatchMs);
        }
    }
    double longest = 0;
    for (const auto& [name, result] : g_results) longest = std::max(longest, result.maxBatchMs);
    std::printf("longest time a %d-record batch held the database lock: %.1f ms\n", kBatchSize,
                longest);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--records=", 10) == 0)
            g_records = std::max(kBatchSize, std::atoi(argv[i] + 10));
        else
            args.push_back(argv[i]);
    }
    int benchArgc = static_cast<int>(args.size());

    // A private folder for the files and the log writer's registry.
    std::string folder = (std::filesystem::temp_directory_path() / "kv-db-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    g_folder = folder;
    setenv("KV_REGISTRY_FILE", (g_folder + "/registry.txt").c_str(), 1);
    utl::setlogmask(63);  // as the program runs: no debug lines

    benchmark::RegisterBenchmark("raw_bulk_insert_reference", BM_RawBulkInsert)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("import_first_pass", BM_ImportFirstPass)
        ->DenseRange(0, 1)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("import_unchanged_pass", BM_ImportUnchangedPass)
        ->DenseRange(0, 1)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("import_one_percent_changed", BM_ImportOnePercentChanged)
        ->DenseRange(0, 1)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&benchArgc, args.data());
    library();  // built before any timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();

    std::error_code error;
    std::filesystem::remove_all(g_folder, error);
    return 0;
}
