// Files per second for the bare work of identifying a file by its sound,
// over the same 500 generated MP3 files (128 kbit/s, 10 s, seeds 1000 to
// 1499: gnsdktest::musicFile(seed, "mp3", 128, 0, 0, 10.0), kept in the
// build folder), in one run:
//   - decode only (FFmpeg to 16-bit PCM): the reference;
//   - decode + Chromaprint fingerprint: what any identification must pay;
//   - decode + fingerprint + lookup in an index of the 500 pieces' own
//     fingerprints (the stand-in's matching).
// An identification run through the SDK (callbacks, tags, results) is
// measured against the second line.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/gnsdk/catalogue/fingerprint.h"
#include "platform/quicktime/ffmpeg_audio.h"
#include "tests/platform/gnsdk/audio_fixtures.h"

namespace {

constexpr unsigned kFirstSeed = 1000;
constexpr int kFiles = 500;

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> out(kFiles);
        std::atomic<int> next{0};
        std::vector<std::thread> makers;
        for (int t = 0; t < 4; ++t)
            makers.emplace_back([&] {
                for (int i = next++; i < kFiles; i = next++)
                    out[size_t(i)] = gnsdktest::musicFile(kFirstSeed + unsigned(i), "mp3", 128, 0,
                                                          0, 10.0);
            });
        for (std::thread& maker : makers) maker.join();
        return out;
    }();
    return files;
}

// Decodes a file, handing every block to `take`; false when it cannot.
template <typename Take>
bool decode(const std::string& path, Take take) {
    std::string error;
    auto decoder = qt::FfmpegAudioDecoder::open(path, &error);
    if (decoder == nullptr) return false;
    std::vector<int16_t> pcm(4096 * size_t(decoder->channels()));
    if (!take(decoder->sampleRate(), decoder->channels(), nullptr, 0)) return true;
    for (long frames; (frames = decoder->read(pcm.data(), 4096)) > 0;)
        if (!take(0, 0, pcm.data(), size_t(frames) * size_t(decoder->channels()))) break;
    return true;
}

bool fingerprint(const std::string& path, std::vector<uint32_t>* items) {
    gnsdk::Fingerprinter f;
    bool started = false;
    const bool read = decode(path, [&](int rate, int channels, const int16_t* pcm, size_t n) {
        if (pcm == nullptr) return started = f.start(rate, channels);
        return !f.feed(pcm, n);
    });
    return read && started && f.finish(items);
}

void reportFiles(benchmark::State& state, int files) {
    state.counters["files_per_s"] =
        benchmark::Counter(double(files), benchmark::Counter::kIsRate);
}

void BM_DecodeOnly(benchmark::State& state) {
    const auto& files = corpus();
    int done = 0;
    for (auto _ : state) {
        for (const std::string& path : files) {
            int64_t samples = 0;
            decode(path, [&](int, int, const int16_t*, size_t n) {
                samples += int64_t(n);
                return true;
            });
            benchmark::DoNotOptimize(samples);
            ++done;
        }
    }
    reportFiles(state, done);
}

void BM_DecodeAndFingerprint(benchmark::State& state) {
    const auto& files = corpus();
    int done = 0;
    for (auto _ : state) {
        for (const std::string& path : files) {
            std::vector<uint32_t> items;
            if (!fingerprint(path, &items)) state.SkipWithError("a file did not fingerprint");
            ++done;
        }
    }
    reportFiles(state, done);
}

void BM_DecodeFingerprintAndMatch(benchmark::State& state) {
    const auto& files = corpus();
    static std::vector<std::vector<uint32_t>> stored(files.size());
    gnsdk::FingerprintIndex index;
    for (size_t i = 0; i < files.size(); ++i) {
        if (stored[i].empty()) fingerprint(files[i], &stored[i]);
        index.add(int(i), &stored[i]);
    }
    int done = 0;
    int matched = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < files.size(); ++i) {
            std::vector<uint32_t> items;
            fingerprint(files[i], &items);
            matched += index.find(items) == int(i) ? 1 : 0;
            ++done;
        }
    }
    if (matched != done) state.SkipWithError("a file was not found in the index");
    reportFiles(state, done);
}

BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DecodeAndFingerprint)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DecodeFingerprintAndMatch)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("preparing %d files...\n", kFiles);
    std::fflush(stdout);
    for (const std::string& path : corpus())
        if (path.empty()) {
            std::fprintf(stderr, "a fixture could not be made (is ffmpeg installed?)\n");
            return 1;
        }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
