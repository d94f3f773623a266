// Looking up a track by file name in a 50,000-track stand-in library.
//
// The player finds a track by file name by walking its library iterator
// from the first track and comparing each location exactly
// (CKivoroClientPlayer::GetMediaInfo). This measures that walk for paths
// spread evenly over the library (half the library per lookup on average)
// and for a path the library does not hold (the whole library). The
// reference is the same walk written straight against the automation
// objects (item, kind, file-track query, location, compare), without the
// player's iterator and record layers; the table prints calls per second and
// the ratio to the reference. The comparison of two locations costs more
// the longer their common start, so a missing path that differs early walks
// the whole library in less than twice the time of an average lookup.
//
// Usage: kv_library_player_bench [--tracks=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "library/player/client_player_itunes_win.h"
#include "library/player/player_paths.h"
#include "library/player/player_text.h"
#include "platform/player/com_runtime.h"
#include "platform/player/stand_in_player.h"
#include "platform/win/registry.h"
#include "utl/log/syslog.h"

namespace {

using namespace kv::player;

int g_tracks = 50000;
std::string g_folder;
std::shared_ptr<StandInPlayer> g_player;

std::string trackPath(int i) {
    return "/music/Artist " + std::to_string(i / 120) + "/Album " + std::to_string(i / 12) + "/" +
           std::to_string(i % 12 + 1) + " Track " + std::to_string(i) + ".mp3";
}

void buildLibrary() {
    std::vector<NewTrack> tracks;
    tracks.reserve(static_cast<size_t>(g_tracks));
    for (int i = 0; i < g_tracks; ++i) {
        NewTrack track;
        if (i % 100 == 99) {  // a few streams, as real libraries have
            track.kind = kTrackKindURL;
            track.url = "http://radio.example/" + std::to_string(i);
        } else {
            track.location = trackPath(i);
        }
        track.name = "Track " + std::to_string(i);
        track.artist = "Artist " + std::to_string(i / 120);
        track.album = "Album " + std::to_string(i / 12);
        track.trackNumber = i % 12 + 1;
        track.year = 1960 + i % 60;
        tracks.push_back(std::move(track));
    }
    g_player->addTracks(tracks);
}

// The wanted paths: every 97th file track across the library.
const std::vector<juce::String>& wantedPaths() {
    static const std::vector<juce::String> paths = [] {
        std::vector<juce::String> out;
        for (int i = 0; i < g_tracks; i += 97)
            if (i % 100 != 99) out.push_back(juce::String(trackPath(i)));
        return out;
    }();
    return paths;
}

// The k-th path to look up: a golden-ratio sequence over the wanted paths,
// so that however few iterations run, they spread over the whole library
// (on average half of it is walked per lookup).
const juce::String& pathNumber(size_t k) {
    const auto& paths = wantedPaths();
    const double spread = std::fmod(static_cast<double>(k) * 0.6180339887498949, 1.0);
    return paths[std::min(paths.size() - 1, static_cast<size_t>(spread * paths.size()))];
}

void finish(benchmark::State& state) {
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

void BM_PlayerGetMediaInfo(benchmark::State& state) {
    coInitialize();
    CKivoroClientPlayerPtr player(new CClientPlayerITunesWin());
    size_t k = 0;
    for (auto _ : state) {
        juce::StringPairArray record(true);
        if (!player->GetMediaInfo(pathNumber(k++), record)) state.SkipWithError("track not found");
    }
    finish(state);
    player.reset();
    coUninitialize();
}

void BM_PlayerMissingFile(benchmark::State& state) {
    coInitialize();
    CKivoroClientPlayerPtr player(new CClientPlayerITunesWin());
    for (auto _ : state) {
        juce::StringPairArray record(true);
        if (player->GetMediaInfo("/music/not in the library.mp3", record))
            state.SkipWithError("found a missing file");
    }
    finish(state);
    player.reset();
    coUninitialize();
}

// The reference: the same linear walk straight over the objects.
bool bareWalk(IITTrackCollection* tracks, const juce::String& wanted) {
    std::int32_t count = 0;
    if (failed(tracks->get_Count(&count))) return false;
    for (std::int32_t i = 1; i <= count; ++i) {
        ComPtr<IITTrack> track;
        if (failed(tracks->get_Item(i, track.put())) || !track) continue;
        std::int32_t kind = 0;
        if (failed(track->get_Kind(&kind)) || kind != kTrackKindFile) continue;
        ComPtr<IITFileOrCDTrack> file;
        if (failed(queryInterface(track.get(), &file))) continue;
        ComText location;
        if (succeeded(file->get_Location(&location)) && samePlayerPath(fromComText(location), wanted))
            return true;
    }
    return false;
}

void BM_BareObjectWalk(benchmark::State& state) {
    coInitialize();
    void* raw = nullptr;
    coCreateInstance(kCLSID_iTunesApp, nullptr, kCLSCTX_LOCAL_SERVER, IiTunes::kIid, &raw);
    ComPtr<IiTunes> app = ComPtr<IiTunes>::adopt(static_cast<IiTunes*>(raw));
    ComPtr<IITPlaylist> library;
    ComPtr<IITTrackCollection> tracks;
    if (!app || failed(app->get_LibraryPlaylist(library.put())) ||
        failed(library->get_Tracks(tracks.put()))) {
        state.SkipWithError("no library");
        coUninitialize();
        return;
    }
    size_t k = 0;
    for (auto _ : state) {
        if (!bareWalk(tracks.get(), pathNumber(k++))) state.SkipWithError("track not found");
    }
    finish(state);
    tracks.reset();
    library.reset();
    app.reset();
    coUninitialize();
}

// Collects each run's calls per second for the closing table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("calls/s");
            if (it == run.counters.end() || run.iterations == 0) continue;
            if (run.real_accumulated_time <= 0) continue;
            rates_[run.benchmark_name()] =
                static_cast<double>(run.iterations) / run.real_accumulated_time;
        }
    }
    const std::map<std::string, double>& rates() const { return rates_; }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

BENCHMARK(BM_BareObjectWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayerGetMediaInfo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayerMissingFile)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tracks=", 9) == 0) g_tracks = std::max(100, std::atoi(argv[i] + 9));
        else args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    // A private folder for the library, the registry and the log.
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/kv-player-bench-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    g_folder = folder;
    setenv("KV_REGISTRY_FILE", (g_folder + "/registry.txt").c_str(), 1);
    win::registry_set_string(win::HKEY_LOCAL_MACHINE,
                             "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                             "Common AppData", g_folder);
    utl::setlogmask(63);  // as the program runs: no debug lines

    g_player = StandInPlayer::open(g_folder + "/library");
    if (!g_player) {
        std::fprintf(stderr, "cannot open the stand-in library\n");
        return 1;
    }
    buildLibrary();
    installComServer(g_player);

    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto& rates = reporter.rates();
    const auto reference = rates.find("BM_BareObjectWalk");
    std::printf("\n%d tracks (1%% streams); lookups spread over the library\n",
                g_tracks);
    std::printf("%-40s %12s %16s\n", "lookup", "calls/s", "ratio to bare");
    for (const auto& [name, rate] : rates) {
        const double ratio = reference != rates.end() && reference->second > 0 ? rate / reference->second : 0;
        std::printf("%-40s %12.1f %15.2fx\n", name.c_str(), rate, ratio);
    }

    installComServer(nullptr);
    g_player.reset();
    utl::closelog();
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
    benchmark::Shutdown();
    return 0;
}
