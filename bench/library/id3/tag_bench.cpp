// The ID3 reader against TagLib, and growing a tag against a plain copy.
//
// Reading: for each of four tag shapes (ID3v2.3 and ID3v2.4, with and
// without a 48 KiB picture) 2000 generated MP3 files are read by
// CKivoroGracenoteID3::ReadMetaData, and by TagLib reading the same frames
// of the same files without audio properties. Both print files per second;
// the summary prints the ratio ours / TagLib, and the system calls per file
// of both, counted with strace (syscall_count.h) when it is there.
//
// Logging runs with the program's usual mask (63: no debug lines), so a read
// costs what it costs in the program.
//
// Growing: a 100 MB file with a small tag gets a title that does not fit,
// so the writer grows the tag and moves the 100 MB behind it; the limit is a
// plain copy of that file through a 1 MiB buffer. Both print MB per second;
// the summary prints the ratio.
//
// Usage: kv_library_id3_bench [--files=N] [--megabytes=N] [--no-syscalls]
//        [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/library/id3/mp3_files.h"
#include "bench/library/id3/syscall_count.h"
#include "library/media/kivoro_gracenote_id3.h"
#include "utl/log/syslog.h"

#ifdef KV_HAVE_TAGLIB
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/uniquefileidentifierframe.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;
using id3bench::Mp3Shape;

int g_files = 2000;
int g_megabytes = 100;
bool g_syscalls = true;
std::string g_folder;
std::map<std::string, std::vector<std::string>> g_paths;  // per shape
std::map<std::string, double> g_rates;                    // per benchmark: files/s or MB/s

const std::vector<std::string>& pathsOf(const Mp3Shape& shape) {
    auto& paths = g_paths[shape.name];
    if (paths.empty()) paths = id3bench::makeMp3Files(g_folder, shape, g_files);
    return paths;
}

class CountingCallback : public Callback_ReadMetaData {
public:
    void ReceiveStringData(void*, const juce::String&, const juce::String& value, bool&,
                           bool&) override {
        ++values;
        characters += size_t(value.length());
    }
    void ReceiveImageData(void*, const juce::String&, const void*, int, const juce::String&, bool&,
                          bool&) override {}
    size_t values = 0;
    size_t characters = 0;
};

// Reads every file; the number of values delivered (every row but RelYear).
size_t readWithKivoro(const std::vector<std::string>& paths) {
    static CKivoroGracenoteID3 reader;
    CountingCallback callback;
    for (const auto& path : paths) {
        bool aborted = false;
        if (!reader.ReadMetaData(path, callback, nullptr, &aborted)) std::abort();
    }
    benchmark::DoNotOptimize(callback.characters);
    return callback.values;
}

#ifdef KV_HAVE_TAGLIB
// The same values through TagLib: the text frames, the album-artist user
// texts and the service's unique file identifier.
size_t readWithTagLib(const std::vector<std::string>& paths) {
    size_t values = 0;
    size_t characters = 0;
    for (const auto& path : paths) {
        TagLib::MPEG::File file(path.c_str(), false);
        TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
        if (tag == nullptr) std::abort();
        const auto& frames = tag->frameListMap();
        // TagLib files the ID3v2.3 year under TDRC.
        for (const char* id :
             {"TIT2", "TPE1", "TALB", "TPE2", "TDRC", "TRCK", "TCON", "TPOS", "TCOM"}) {
            auto it = frames.find(id);
            if (it == frames.end() || it->second.isEmpty()) continue;
            const TagLib::String text = it->second.front()->toString();
            characters += text.to8Bit(true).size();
            ++values;
        }
        auto user = frames.find("TXXX");
        if (user != frames.end()) {
            for (auto* frame : user->second) {
                auto* txxx = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
                if (txxx && txxx->description() == "ALBUM ARTIST") characters += 1;
            }
        }
        auto ufid = frames.find("UFID");
        if (ufid != frames.end()) {
            for (auto* frame : ufid->second) {
                auto* id = dynamic_cast<TagLib::ID3v2::UniqueFileIdentifierFrame*>(frame);
                if (id && id->owner() == "http://www.cddb.com/id3/taginfo1.html") {
                    characters += id->identifier().size();
                    ++values;
                }
            }
        }
    }
    benchmark::DoNotOptimize(characters);
    return values;
}
#endif

using ReadLoop = size_t (*)(const std::vector<std::string>&);

struct Reader {
    const char* name;  // "kivoro" or "taglib"
    ReadLoop read;
    size_t valuesPerFile;
};

std::vector<Reader> readers() {
    std::vector<Reader> all = {{"kivoro", readWithKivoro, 12}};
#ifdef KV_HAVE_TAGLIB
    all.push_back({"taglib", readWithTagLib, 10});
#endif
    return all;
}

void readFiles(benchmark::State& state, const Mp3Shape& shape, const Reader& reader) {
    const auto& paths = pathsOf(shape);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const size_t values = reader.read(paths);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(seconds);
        if (values != paths.size() * reader.valuesPerFile) std::abort();
        g_rates[std::string("read_") + reader.name + "_" + shape.name] = g_files / seconds;
        state.counters["files/s"] = g_files / seconds;
    }
}

void registerReadBenchmarks() {
    for (const Mp3Shape& shape : id3bench::mp3Shapes()) {
        for (const Reader& reader : readers()) {
            const std::string name = std::string("BM_ReadTags/") + shape.name + "/" + reader.name;
            benchmark::RegisterBenchmark(
                name.c_str(),
                [shape, reader](benchmark::State& state) { readFiles(state, shape, reader); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
        }
    }
}

// Run by the parent under strace: reads the first --count files of a shape
// that the parent made, with one reader, and nothing else.
int runSyscallChild(const std::string& readerName, const std::string& shapeName, int count) {
    for (const Mp3Shape& shape : id3bench::mp3Shapes()) {
        if (shapeName != shape.name) continue;
        for (const Reader& reader : readers()) {
            if (readerName != reader.name) continue;
            const auto paths = id3bench::mp3Paths(g_folder, shape, count);
            return reader.read(paths) == paths.size() * reader.valuesPerFile ? 0 : 1;
        }
    }
    return 2;
}

std::string bigOriginal() { return g_folder + "/big-original.mp3"; }
std::string bigWork() { return g_folder + "/big-work.mp3"; }

void makeBigFile() {
    static bool made = false;
    if (made) return;
    FILE* out = std::fopen(bigOriginal().c_str(), "wb");
    if (!out) std::abort();
    const Bytes head = {
        'I', 'D', '3', 3,   0,   0,   0, 0, 0, 16,  // ID3v2.3 header, tag size 16
        'T', 'I', 'T', '2', 0,   0,   0, 6, 0, 0,   // title frame of 6 bytes
        0,   'S', 'h', 'o', 'r', 't',               // ISO-8859-1 "Short"
    };
    std::fwrite(head.data(), 1, head.size(), out);
    Bytes block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = Bytes::value_type(i * 31 + 7);
    for (int mb = 0; mb < g_megabytes; ++mb) std::fwrite(block.data(), 1, block.size(), out);
    std::fclose(out);
    made = true;
}

// A plain copy of the whole file through a 1 MiB buffer: every byte read
// and written once.
double plainCopy(const std::string& from, const std::string& to) {
    const auto t0 = Clock::now();
    const int in = open(from.c_str(), O_RDONLY);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = read(in, buffer.data(), buffer.size());
        if (got <= 0) break;
        if (write(out, buffer.data(), size_t(got)) != got) std::abort();
    }
    close(in);
    close(out);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_GrowTag_Kivoro(benchmark::State& state) {
    makeBigFile();
    CKivoroGracenoteID3 writer;
    juce::StringPairArray record;
    record.set("TrackTitle", juce::String::repeatedString("Long title ", 50));
    for (auto _ : state) {
        plainCopy(bigOriginal(), bigWork());  // a fresh file, not timed
        const auto t0 = Clock::now();
        if (!writer.WriteMetaData(bigWork(), record)) std::abort();
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(seconds);
        g_rates["grow_kivoro"] = g_megabytes / seconds;
        state.counters["MB/s"] = g_megabytes / seconds;
    }
}
BENCHMARK(BM_GrowTag_Kivoro)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GrowTag_PlainCopy(benchmark::State& state) {
    makeBigFile();
    for (auto _ : state) {
        const double seconds = plainCopy(bigOriginal(), bigWork());
        state.SetIterationTime(seconds);
        g_rates["grow_copy"] = g_megabytes / seconds;
        state.counters["MB/s"] = g_megabytes / seconds;
    }
}
BENCHMARK(BM_GrowTag_PlainCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

bool takeOption(char* arg, const char* name, int& value) {
    const size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0) return false;
    value = std::atoi(arg + length);
    return true;
}

bool takeText(char* arg, const char* name, std::string& value) {
    const size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0) return false;
    value = arg + length;
    return true;
}

void printReadSummary() {
    std::printf("\nread %d files per shape:\n", g_files);
    const bool countCalls = g_syscalls && id3bench::straceAvailable();
    const int counted = g_files < 200 ? g_files : 200;
    for (const Mp3Shape& shape : id3bench::mp3Shapes()) {
        const std::string ours = std::string("read_kivoro_") + shape.name;
        const std::string theirs = std::string("read_taglib_") + shape.name;
        if (!g_rates.count(ours)) continue;
        std::printf("  %-13s ours %6.0f files/s", shape.name, g_rates[ours]);
        if (g_rates.count(theirs)) {
            std::printf(", TagLib %6.0f files/s, ratio ours/TagLib %.2f", g_rates[theirs],
                        g_rates[ours] / g_rates[theirs]);
        } else {
#ifdef KV_HAVE_TAGLIB
            std::printf(", TagLib not run");
#else
            std::printf(", reference missing: TagLib (libtag1-dev) was not found at build time");
#endif
        }
        if (countCalls) {
            std::printf("; system calls per file:");
            for (const Reader& reader : readers()) {
                const auto calls = id3bench::syscallsPerFile(
                    {"--syscall-child=" + std::string(reader.name),
                     "--shape=" + std::string(shape.name), "--folder=" + g_folder},
                    counted);
                if (calls) {
                    std::printf(" %s %.1f", reader.name, *calls);
                } else {
                    std::printf(" %s (strace failed)", reader.name);
                }
            }
        }
        std::printf("\n");
    }
    if (!countCalls) {
        std::printf("  system calls per file not counted: %s\n",
                    g_syscalls ? "strace is not available" : "--no-syscalls");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    std::string child;
    std::string shape;
    int count = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 &&
            (takeOption(argv[i], "--files=", g_files) ||
             takeOption(argv[i], "--megabytes=", g_megabytes) ||
             takeOption(argv[i], "--count=", count) ||
             takeText(argv[i], "--syscall-child=", child) || takeText(argv[i], "--shape=", shape) ||
             takeText(argv[i], "--folder=", g_folder))) {
            continue;
        }
        if (i > 0 && std::strcmp(argv[i], "--no-syscalls") == 0) {
            g_syscalls = false;
            continue;
        }
        rest.push_back(argv[i]);
    }
    if (!child.empty()) {
        utl::setlogmask(63);
        return runSyscallChild(child, shape, count);
    }

    int restCount = int(rest.size());
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kv-id3-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    g_folder = pattern;

    // The program logs with this mask unless asked for debug lines.
    utl::setlogmask(63);
    // Every file is made before anything is timed.
    for (const Mp3Shape& shape : id3bench::mp3Shapes()) pathsOf(shape);
    registerReadBenchmarks();
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    printReadSummary();
    if (g_rates.count("grow_kivoro") && g_rates.count("grow_copy")) {
        std::printf("grow a tag over %d MB: ours %.0f MB/s, plain copy %.0f MB/s, ratio "
                    "ours/copy %.2f\n",
                    g_megabytes, g_rates["grow_kivoro"], g_rates["grow_copy"],
                    g_rates["grow_kivoro"] / g_rates["grow_copy"]);
    }
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
    return 0;
}
