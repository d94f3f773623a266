// Identifying 500 files through the engine and the SDK stand-in, against
// decoding and fingerprinting the same files with nothing around it (the
// work the stand-in's catalogue builder does per file).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/musicid/music_id_impl.h"
#include "engine/musicid/music_id_list.h"
#include "engine/musicid/music_id_result_mgr.h"
#include "library/quicktime/kivoro_qt_readers.h"
#include "platform/gnsdk/catalogue/catalogue_builder.h"
#include "tests/engine/musicid/identification_library.h"
#include "utl/log/syslog.h"

namespace {

namespace fs = std::filesystem;

constexpr int kAlbums = 50;
constexpr int kTracks = 10;  // 500 files
constexpr double kSeconds = 12.0;

struct Corpus {
    std::string folder;
    std::vector<std::string> files;
    std::string error;

    Corpus() {
        folder = (fs::temp_directory_path() / ("kv_identify_bench_" + std::to_string(::getpid())))
                     .string();
        fs::create_directories(folder + "/service");
        std::string albums;
        for (int a = 0; a < kAlbums; ++a) {
            std::string tracks;
            for (int n = 1; n <= kTracks; ++n) {
                const std::string name = std::to_string(a) + "-" + std::to_string(n) + ".wav";
                if (!kvtest::writeMelody(folder + "/" + name, 50000u + a * 100u + n, kSeconds)) {
                    error = "cannot write " + name;
                    return;
                }
                files.push_back(folder + "/" + name);
                tracks += std::string(n > 1 ? "," : "") + "{\"number\":" + std::to_string(n) +
                          ",\"title\":\"T" + std::to_string(n) + "\",\"product_id\":\"P" +
                          std::to_string(n) + "\",\"file\":\"" + name + "\"}";
            }
            albums += std::string(a > 0 ? "," : "") + "{\"title\":\"Album " + std::to_string(a) +
                      "\",\"artist\":\"Artist " + std::to_string(a) + "\",\"tracks\":[" + tracks +
                      "]}";
        }
        std::string catalogue;
        if (!gnsdk::buildCatalogue("{\"albums\":[" + albums + "]}", folder, &catalogue, &error))
            return;
        juce::File(juce::String(folder + "/service/catalogue")).replaceWithText(catalogue);
    }
    ~Corpus() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Corpus& corpus() {
    static Corpus instance;
    return instance;
}

void BM_BareDecodeAndChromaprint(benchmark::State& state) {
    Corpus& c = corpus();
    if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
    for (auto _ : state) {
        for (const std::string& file : c.files) {
            std::vector<uint32_t> items;
            std::string error;
            if (!gnsdk::fingerprintFile(file, &items, &error))
                return state.SkipWithError(error.c_str());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c.files.size()));
}

void BM_IdentifyThroughTheEngine(benchmark::State& state) {
    Corpus& c = corpus();
    if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
    kv::quicktime::installReaders();
    CMusicIDImpl::setServiceUrl(juce::String("file://") + juce::String(c.folder + "/service"));
    int albums = 0;
    for (auto _ : state) {
        CMusicIDResultMgr manager;
        CMusicIDList files;
        for (const std::string& file : c.files) files.add(juce::String(file));
        if (!manager.StartMusicID(files, 0x1F, "bench", "bench", "en"))
            return state.SkipWithError("the identification did not start");
        while (manager.IsMusicIDRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        albums = manager.getResultCount();
    }
    state.counters["albums"] = albums;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c.files.size()));
}

BENCHMARK(BM_BareDecodeAndChromaprint)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_IdentifyThroughTheEngine)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("KIVORO_GNSDK_DIR", KV_GNSDK_DIR, 0);
    const std::string home = (fs::temp_directory_path() / "kv_identify_bench_home").string();
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    utl::setlogmask(63);  // the program's own mask: no debug lines
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return 0;
}
