// Placing a new album among many matched albums. The reference is the scan
// that forms both keys for every kept album (isSameAlbum in the loop);
// AddAlbumToArray forms the new album's key once and compares it with the
// keys the list formed when each album joined it.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/results/music_id_album_list.h"
#include "engine/results/music_id_util.h"
#include "utl/log/syslog.h"

namespace {

std::unique_ptr<CMusicIDAlbumResult> album(int i, int tracks = 10) {
    auto result = std::make_unique<CMusicIDAlbumResult>();
    result->setValue("AlbumArtist", "Artist & Band featuring Guest " + juce::String(i % 97));
    result->setValue("AlbumTitle", "Album Vol. " + juce::String(i) + " [Disc 1]");
    result->setValue("TrackCount", juce::String(tracks));
    for (int n = 1; n <= tracks; ++n) {
        auto track = std::make_unique<CMusicIDTrackResult>();
        track->setValue("TrackNumber", juce::String(n));
        track->setValue("Filename", "/music/" + juce::String(i) + "/" + juce::String(n) + ".mp3");
        track->setMatchType(KIVORO_MATCH_EXACT);
        result->setTrack(n, std::move(track));
    }
    return result;
}

void fill(CMusicIDAlbumList& albums, int count) {
    for (int i = 0; i < count; ++i) albums.append(album(i));
}

// An album that matches none of the kept ones walks the whole list.
void BM_AddAlbumToArray(benchmark::State& state) {
    CMusicIDAlbumList albums;
    fill(albums, static_cast<int>(state.range(0)));
    int next = 1000000;
    for (auto _ : state) {
        auto fresh = album(next++);
        int index = -1;
        juce::String oldDigest;
        MusicIDUtil::AddAlbumToArray(albums, fresh, index, oldDigest);
        state.PauseTiming();
        albums.remove(index);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ScanFormingEveryKey(benchmark::State& state) {
    CMusicIDAlbumList albums;
    fill(albums, static_cast<int>(state.range(0)));
    int next = 1000000;
    for (auto _ : state) {
        auto fresh = album(next++);
        bool found = false;
        for (int i = 0; i < albums.size() && !found; ++i) {
            bool same = false;
            albums.get(i)->isSameAlbum(same, *fresh);
            found = same;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_AddAlbumToArray)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanFormingEveryKey)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    utl::setlogmask(63);  // the program's own mask: no debug lines
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
