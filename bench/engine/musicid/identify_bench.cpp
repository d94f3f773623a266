// Files identified per second through the engine and the SDK stand-in (the
// run kv_identify makes: decode, fingerprint, tags, match, convert), for 100
// MP3 and 100 M4A files (generated music, 30 s, 128 kbit/s), against a bare
// FFmpeg decode + Chromaprint fingerprint of the same files, measured in the
// same iteration, with catalogues of 60 and of 600 fingerprints (below and
// above the size the stand-in compares at every offset). The ratio is
// identified files per second over bare files per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/musicid/music_id_impl.h"
#include "engine/musicid/music_id_list.h"
#include "engine/musicid/music_id_result_mgr.h"
#include "engine/results/music_id_album_result.h"
#include "library/quicktime/kivoro_qt_readers.h"
#include "platform/gnsdk/catalogue/catalogue_builder.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "utl/log/syslog.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFilesPerFormat = 100;
constexpr double kSeconds = 30.0;
constexpr unsigned kFirstMp3Seed = 3001;
constexpr unsigned kFirstM4aSeed = 3101;
constexpr unsigned kFirstFillerSeed = 4001;

struct Corpus {
    std::string folder;
    std::vector<std::string> files;  // the user's: MP3 then M4A
    std::vector<unsigned> seeds;     // the recording of each file
    std::string error;

    Corpus() {
        folder = (fs::temp_directory_path() / ("kv_identify_bench_" + std::to_string(::getpid())))
                     .string();
        files.resize(2 * kFilesPerFormat);
        seeds.resize(files.size());
        gnsdktest::onFourThreads(files.size(), [this](size_t i) {
            const bool mp3 = i < size_t(kFilesPerFormat);
            seeds[i] = (mp3 ? kFirstMp3Seed : kFirstM4aSeed) + unsigned(i % kFilesPerFormat);
            files[i] = gnsdktest::musicFile(seeds[i], mp3 ? "mp3" : "aac", 128, 0, 0, kSeconds);
        });
        for (const std::string& file : files)
            if (file.empty()) error = "a fixture could not be made (is ffmpeg installed?)";
    }
    ~Corpus() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // A catalogue of `size` fingerprints in albums of ten: the recordings of
    // the first size/2 MP3 and M4A files (or of all of them), then generated
    // pieces no file is a copy of. Empty with error set when it fails.
    std::string catalogue(int size) {
        std::vector<unsigned> recordings;
        const int own = std::min(size / 2, kFilesPerFormat);
        for (int i = 0; i < own; ++i) {
            recordings.push_back(kFirstMp3Seed + unsigned(i));
            recordings.push_back(kFirstM4aSeed + unsigned(i));
        }
        for (unsigned filler = kFirstFillerSeed; int(recordings.size()) < size; ++filler)
            recordings.push_back(filler);
        std::vector<std::string> wavs(recordings.size());
        gnsdktest::onFourThreads(wavs.size(), [&](size_t i) {
            wavs[i] = gnsdktest::musicFile(recordings[i], "wav", 0, 0, 0,
                                           recordings[i] >= kFirstFillerSeed ? 12.0 : kSeconds);
        });
        std::string albums;
        for (size_t i = 0; i < wavs.size(); i += 10) {
            std::string tracks;
            for (size_t t = i; t < std::min(wavs.size(), i + 10); ++t)
                tracks += std::string(t > i ? "," : "") + "{\"number\":" +
                          std::to_string(t - i + 1) + ",\"title\":\"T" + std::to_string(t) +
                          "\",\"file\":\"" + wavs[t] + "\"}";
            albums += std::string(i > 0 ? "," : "") + "{\"title\":\"Album " + std::to_string(i) +
                      "\",\"artist\":\"Artist " + std::to_string(i) + "\",\"tracks\":[" + tracks +
                      "]}";
        }
        std::string json;
        if (!gnsdk::buildCatalogue("{\"albums\":[" + albums + "]}", "/", &json, &error))
            return {};
        const std::string service = folder + "/service-" + std::to_string(size);
        fs::create_directories(service);
        juce::File(juce::String(service + "/catalogue")).replaceWithText(json);
        return service;
    }
};

Corpus& corpus() {
    static Corpus instance;
    return instance;
}

double secondsOf(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_IdentifyAgainstBareDecodeAndChromaprint(benchmark::State& state) {
    Corpus& c = corpus();
    if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
    const std::string service = c.catalogue(int(state.range(0)));
    if (service.empty()) return state.SkipWithError(c.error.c_str());
    kv::quicktime::installReaders();
    CMusicIDImpl::setServiceUrl(juce::String("file://") + juce::String(service));
    double bareSeconds = 0;
    double identifySeconds = 0;
    int found = 0;
    for (auto _ : state) {
        const auto bareStart = std::chrono::steady_clock::now();
        for (const std::string& file : c.files) {
            std::vector<uint32_t> items;
            std::string error;
            if (!gnsdk::fingerprintFile(file, &items, &error))
                return state.SkipWithError(error.c_str());
        }
        bareSeconds += secondsOf(std::chrono::steady_clock::now() - bareStart);

        const auto start = std::chrono::steady_clock::now();
        CMusicIDResultMgr manager;
        CMusicIDList files;
        for (const std::string& file : c.files) files.add(juce::String(file));
        if (!manager.StartMusicID(files, 0x1F, "bench", "bench", "en"))
            return state.SkipWithError("the identification did not start");
        while (manager.IsMusicIDRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double seconds = secondsOf(std::chrono::steady_clock::now() - start);
        identifySeconds += seconds;
        state.SetIterationTime(seconds);
        found = 0;
        for (int i = 0; i < manager.getResultCount(); ++i)
            for (int t = 0; t < manager.getResult(i)->getTrackCount(); ++t)
                found += manager.getResult(i)->getTrack(t)->isExtra() ? 0 : 1;
    }
    const double files = double(c.files.size()) * double(state.iterations());
    state.counters["files_per_s"] = files / identifySeconds;
    state.counters["bare_files_per_s"] = files / bareSeconds;
    state.counters["ratio"] = bareSeconds / identifySeconds;
    state.counters["files_found"] = found;
}

BENCHMARK(BM_IdentifyAgainstBareDecodeAndChromaprint)
    ->Arg(60)
    ->Arg(600)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("KIVORO_GNSDK_DIR", KV_GNSDK_DIR, 0);
    const std::string home = (fs::temp_directory_path() / "kv_identify_bench_home").string();
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    utl::setlogmask(63);  // the program's own mask: no debug lines
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("preparing %d files...\n", 2 * kFilesPerFormat);
    std::fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return 0;
}
