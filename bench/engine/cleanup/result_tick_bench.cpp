// One 1000 ms result tick: the new albums are merged, stored, shown and
// their files taken out of the processing bin. The reference is the same
// tick with no album shown before and an empty bin, so the difference is
// what the shown albums and the bin cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "engine/cleanup/kivoro_controller_music_id.h"
#include "engine/cleanup/music_id_apply_worker.h"
#include "tests/engine/cleanup/cleanup_fakes.h"
#include "tests/engine/support/engine_home.h"

namespace {

constexpr int kNewAlbums = 500;
constexpr int kTracks = 10;

std::unique_ptr<CMusicIDAlbumResult> album(const juce::String& prefix, int i) {
    auto result = std::make_unique<CMusicIDAlbumResult>();
    result->setValue("AlbumArtist", "Artist " + juce::String(i % 97) + " " + prefix);
    result->setValue("AlbumTitle", "Album " + juce::String(i));
    result->setValue("TrackCount", juce::String(kTracks));
    for (int n = 1; n <= kTracks; ++n) {
        auto track = std::make_unique<CMusicIDTrackResult>();
        track->setValue("TrackNumber", juce::String(n));
        track->setValue("TrackTitle", "Song " + juce::String(n));
        track->setValue("Filename",
                        "/" + prefix + "/" + juce::String(i) + "/" + juce::String(n) + ".mp3");
        track->setMatchType(KIVORO_MATCH_EXACT);
        result->setTrack(n, std::move(track));
    }
    result->CalculateConfidence();
    return result;
}

struct World : kvtest::ControllerWorld {
    // binFiles processing-bin files (the new albums' files among them) and
    // `shown` albums on the page, with a run under way.
    World(int binFiles, int shown) {
        SQLiteDB::RecordList rows;
        juce::StringArray files;
        for (int i = 0; i < binFiles; ++i) {
            const juce::String file = i < kNewAlbums * kTracks
                                          ? "/new/" + juce::String(i / kTracks) + "/" +
                                                juce::String(i % kTracks + 1) + ".mp3"
                                          : "/bin/" + juce::String(i) + ".mp3";
            SQLiteDB::Record row;
            row.set("Filename", file);
            row.set("state", "0");
            row.set("TrackTitle", "Old title");
            rows.push_back(row);
            files.add(file);
        }
        if (!rows.empty()) services.db->writeTrackInfo(rows);
        controller->onFilesDropped(files, 0, 0);
        while (controller->isDropRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        controller->startMusicID();
        while (binFiles > 0 && run->starts == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        run->running = true;
        for (int i = 0; i < shown; ++i) run->deliver(album("shown", i));
        controller->timerCallback();
        for (int i = 0; i < kNewAlbums; ++i) run->deliver(album("new", i));
    }
};

void tick(benchmark::State& state, int binFiles, int shown) {
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<World>(binFiles, shown);
        state.ResumeTiming();
        world->controller->timerCallback();
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kNewAlbums);
}

void BM_TickAgainstShownAlbumsAndBin(benchmark::State& state) {
    tick(state, 20000, 2000);
}
void BM_TickAlone(benchmark::State& state) {
    tick(state, 0, 0);
}

}  // namespace

BENCHMARK(BM_TickAlone)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickAgainstShownAlbumsAndBin)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
