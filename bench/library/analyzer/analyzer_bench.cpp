// The library analyzer on a large stand-in library.
//
// For each size, the library holds that many file tracks; every fifth one
// lacks cover art in the library file while the player has art
// for half of those, so the analyzer's double check must look each of them
// up. The analyzer runs start to end (fast count, streaming parse, double
// check through the track index and the player). Beside it, the bare pass
// over the same data: one streaming parse of the same file with a listener
// that only counts, and one by-position read per candidate through a single
// library iterator. Each runs five times, in turn with the other, and its
// best time counts (the machine is shared). Both times and their ratio are printed, with the
// analyzer's time per 1,000 tracks so that its growth shows across sizes.
//
// The library file the analyzer reads is the player's, with the art of the
// tracks that have it counted in it ("Artwork Count"); only the art the
// player has beyond the file lies in its artwork folders.
//
// Usage: kv_library_analyzer_bench [tracks ...]   (default 10000 100000 300000)
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "library/analyzer/kivoro_analyzer.h"
#include "library/itunes_xml/itunes_parser.h"
#include "library/itunes_xml/itunes_tracks.h"
#include "library/player/client_player_itunes_win.h"
#include "platform/player/com_runtime.h"
#include "platform/player/library_file.h"
#include "platform/player/stand_in_player.h"
#include "platform/win/registry.h"
#include "utl/log/syslog.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class BenchHost : public AnalyzerHost {
public:
    explicit BenchHost(juce::String file) : file_(std::move(file)) {
        ItunesTracks::Environment environment;
        environment.findLibraryFile = [this] { return file_; };
        environment.connectedPlayer = [] { return new CClientPlayerITunesWin(); };
        index_ = std::make_unique<ItunesTracks>(environment);
    }
    juce::String findLibraryFile() override { return file_; }
    CKivoroClientPlayer* GetConnectedPlayer() override { return new CClientPlayerITunesWin(); }
    void notifyApplication(int code) override {
        if (code == 354) ended = true;
    }
    bool isShuttingDown() override { return false; }
    int getTrackOrder(const juce::String& path) override { return index_->getTrackOrder(path); }
    bool ended = false;

private:
    juce::String file_;
    std::unique_ptr<ItunesTracks> index_;
};

class Counter : public I_TrackParsedListener {
public:
    bool trackParsed(const juce::StringPairArray& track) override {
        ++tracks;
        if (track["Artwork Count"].isEmpty()) candidates.add(track["Location"]);
        return true;
    }
    int tracks = 0;
    juce::StringArray candidates;
};

// One analyzer run and one bare pass over a library of `tracks` tracks.
int runSize(int g_tracks) {
    const fs::path root =
        fs::temp_directory_path() / ("kv-analyzer-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "music");
    fs::create_directories(root / "common");
    win::registry_set_string(
        win::HKEY_LOCAL_MACHINE,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Common AppData",
        (root / "common").string());
    std::string error;
    const std::string folder = (root / "library").string();
    auto player = kv::player::StandInPlayer::open(folder, &error);
    if (!player) {
        std::fprintf(stderr, "cannot open the stand-in player: %s\n", error.c_str());
        return 1;
    }
    player->setVersion("7.6.0.29");

    std::vector<kv::player::NewTrack> tracks;
    for (int i = 0; i < g_tracks; ++i) {
        kv::player::NewTrack track;
        track.location = (root / "music" / (std::to_string(i) + ".mp3")).string();
        if (i % 5 == 0) std::fclose(std::fopen(track.location.c_str(), "w"));
        track.name = "Song " + std::to_string(i);
        track.artist = "Artist " + std::to_string(i / 120);
        track.album = "Album " + std::to_string(i / 12);
        track.genre = "Rock";
        track.trackNumber = i % 12 + 1;
        track.year = 1960 + i % 60;
        tracks.push_back(track);
    }
    player->addTracks(tracks);
    const std::vector<kv::player::StoredTrack> stored = player->tracks();
    // The library file the analyzer reads: art for all but every fifth track.
    std::set<std::string> withArt;
    for (size_t i = 0; i < stored.size(); ++i)
        if (i % 5 != 0) withArt.insert(std::to_string(stored[i].trackId));
    const std::string snapshot = (root / "library.xml").string();
    {
        std::ifstream in(player->libraryXmlPath());
        std::ofstream out(snapshot);
        const std::string idKey = "<key>Track ID</key><integer>";
        bool inTracks = true;
        for (std::string line; std::getline(in, line);) {
            out << line << '\n';
            if (line.find("<key>Playlists</key>") != std::string::npos) inTracks = false;
            const size_t at = line.find(idKey);
            if (!inTracks || at == std::string::npos) continue;
            const std::string id = line.substr(at + idKey.size(), line.find('<', at + idKey.size()) -
                                                                      at - idKey.size());
            if (withArt.count(id))
                out << "\t\t\t<key>Artwork Count</key><integer>1</integer>\n";
        }
    }
    // Then art in the player's artwork folders for half of the candidates.
    const auto giveArt = [&](const kv::player::StoredTrack& track) {
        const fs::path dir =
            fs::path(folder) / "Artwork" / kv::player::formatPersistentId(track.persistentId);
        fs::create_directories(dir);
        std::FILE* f = std::fopen((dir / "1.jpg").c_str(), "wb");
        std::fwrite("\xFF\xD8\xFF\xE0jpeg", 1, 8, f);
        std::fclose(f);
    };
    for (size_t i = 0; i < stored.size(); i += 10) giveArt(stored[i]);
    player = kv::player::StandInPlayer::open(folder, &error);
    player->setVersion("7.6.0.29");
    kv::player::installComServer(player);
    CKivoroClientPlayerPtr client(new CClientPlayerITunesWin());
    CKivoroPlayerIteratorPtr iterator(client->CreateLibraryIterator());

    // Each pass runs five times, the two in turn so that both meet the same
    // load of the machine; the best time of each counts.
    constexpr int kRuns = 5;
    double analyzerSeconds = 1e9, bareSeconds = 1e9, parseSeconds = 1e9, readSeconds = 1e9;
    std::unique_ptr<CKivoroAnalyzer> analyzer;
    Counter counter;
    int playerArt = 0;
    for (int run = 0; run < kRuns; ++run) {
        // The analyzer, start to end.
        BenchHost host{juce::String(snapshot)};
        const auto analyzerStart = Clock::now();
        analyzer = std::make_unique<CKivoroAnalyzer>("bench", host);
        analyzer->start();
        while (!host.ended) juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        analyzerSeconds = std::min(analyzerSeconds, secondsSince(analyzerStart));

        // The bare pass: one parse, one position read per candidate.
        const auto bareStart = Clock::now();
        counter = Counter();
        KivoroItunesParser(juce::String(snapshot), &counter).parse();
        const auto readStart = Clock::now();
        playerArt = 0;
        for (int i = 0; i < g_tracks; i += 5) {
            juce::StringPairArray record;
            if (iterator->GetMediaInfo(i + 1, record) && record["AlbumArt"].getIntValue() > 0)
                ++playerArt;
        }
        bareSeconds = std::min(bareSeconds, secondsSince(bareStart));
        readSeconds = std::min(readSeconds, secondsSince(readStart));
        parseSeconds =
            std::min(parseSeconds, std::chrono::duration<double>(readStart - bareStart).count());
    }

    std::printf("%-44s %10s %12s\n", "pass", "seconds", "vs bare");
    std::printf("%-44s %10.3f %12.2f\n", "analyzer (count, parse, double check)", analyzerSeconds,
                analyzerSeconds / bareSeconds);
    std::printf("%-44s %10.3f %12.2f\n", "bare parse + position reads", bareSeconds, 1.0);
    std::printf("%-44s %10.3f   (%.1f us per candidate)\n", "  of which position reads", readSeconds,
                1e6 * readSeconds / (g_tracks / 5));
    std::printf("%-44s %10.3f   (%.1f ms per 1,000 tracks)\n", "  of which the parse", parseSeconds,
                1000.0 * parseSeconds * 1000.0 / g_tracks);
    std::printf(
        "tracks %d, candidates %d, with art in the player %d; analyzer: missing art %d, "
        "dirty %d; %.1f ms per 1,000 tracks\n",
        counter.tracks, counter.candidates.size(), playerArt,
        static_cast<int>(analyzer->result().missingArtwork),
        static_cast<int>(analyzer->result().numberOfDirtyTracks),
        1000.0 * analyzerSeconds * 1000.0 / g_tracks);

    iterator.reset();
    client.reset();
    kv::player::installComServer(nullptr);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000, 300000};
    utl::setlogmask(0);
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    for (int tracks : sizes) {
        if (tracks <= 0) continue;
        std::printf("\n== %d tracks\n", tracks);
        if (runSize(tracks) != 0) return 1;
    }
    return 0;
}
