// The ID3 reader against TagLib, and growing a tag against a plain copy.
//
// Reading: 2000 generated MP3 files (an ID3v2.3 tag with the eleven frames
// the reader delivers, then 8 KiB of MPEG frames) are read by
// CKivoroGracenoteID3::ReadMetaData, and by TagLib reading the same frames
// of the same files without audio properties. Both print files per second;
// the summary prints the ratio ours / TagLib.
//
// Growing: a 100 MB file with a small tag gets a title that does not fit,
// so the writer grows the tag and moves the 100 MB behind it; the limit is a
// plain copy of that file through a 1 MiB buffer. Both print MB per second;
// the summary prints the ratio.
//
// Usage: kv_library_id3_bench [--files=N] [--megabytes=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "library/media/kivoro_gracenote_id3.h"

#ifdef KV_HAVE_TAGLIB
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/uniquefileidentifierframe.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

int g_files = 2000;
int g_megabytes = 100;
std::string g_folder;
std::vector<std::string> g_paths;
std::map<std::string, double> g_rates;  // per benchmark: files/s or MB/s

Bytes be32(uint32_t v) { return {Bytes::value_type(v >> 24), Bytes::value_type(v >> 16), Bytes::value_type(v >> 8), Bytes::value_type(v)}; }

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

void appendFrame(Bytes& out, const char* id, const std::string& body) {
    out.insert(out.end(), id, id + 4);
    append(out, be32(uint32_t(body.size())));
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), body.begin(), body.end());
}

std::string latin1(const std::string& text) { return std::string(1, '\0') + text; }

Bytes makeMp3(int i) {
    Bytes frames;
    appendFrame(frames, "TIT2", latin1("Track title number " + std::to_string(i)));
    appendFrame(frames, "TPE1", latin1("Artist " + std::to_string(i / 12)));
    appendFrame(frames, "TALB", latin1("Album " + std::to_string(i / 12)));
    appendFrame(frames, "TXXX", std::string("\0ALBUM ARTIST\0Various", 21));
    appendFrame(frames, "TPE2", latin1("Band " + std::to_string(i / 12)));
    appendFrame(frames, "TYER", latin1(std::to_string(1960 + i % 60)));
    appendFrame(frames, "TRCK", latin1(std::to_string(i % 12 + 1) + "/12"));
    appendFrame(frames, "TCON", latin1("Rock"));
    appendFrame(frames, "UFID", std::string("http://www.cddb.com/id3/taginfo1.html\0", 38) +
                                    "TUI-" + std::to_string(i) + std::string(1, '\0'));
    appendFrame(frames, "TPOS", latin1("1/1"));
    appendFrame(frames, "TCOM", latin1("Composer " + std::to_string(i % 40)));
    const uint32_t size = uint32_t(frames.size() + 1024);
    Bytes file = {'I', 'D', '3', 3, 0, 0, Bytes::value_type((size >> 21) & 0x7F),
                  Bytes::value_type((size >> 14) & 0x7F), Bytes::value_type((size >> 7) & 0x7F),
                  Bytes::value_type(size & 0x7F)};
    append(file, frames);
    file.resize(file.size() + 1024, 0);
    for (int frame = 0; frame < 8192 / 418; ++frame) {  // 128 kbit/s MPEG-1 layer III frames
        append(file, {0xFF, 0xFB, 0x90, 0x64});
        file.resize(file.size() + 414, Bytes::value_type(frame));
    }
    return file;
}

bool writeFile(const std::string& path, const Bytes& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

void makeFiles() {
    if (!g_paths.empty()) return;
    for (int i = 0; i < g_files; ++i) {
        const std::string path = g_folder + "/track" + std::to_string(i) + ".mp3";
        if (!writeFile(path, makeMp3(i))) std::abort();
        g_paths.push_back(path);
    }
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

void BM_ReadTags_Kivoro(benchmark::State& state) {
    makeFiles();
    CKivoroGracenoteID3 reader;
    for (auto _ : state) {
        CountingCallback callback;
        const auto t0 = Clock::now();
        for (const auto& path : g_paths) {
            bool aborted = false;
            if (!reader.ReadMetaData(path, callback, nullptr, &aborted)) std::abort();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(seconds);
        if (callback.values != size_t(g_files) * 12) std::abort();  // every row but RelYear
        benchmark::DoNotOptimize(callback.characters);
        g_rates["read_kivoro"] = g_files / seconds;
        state.counters["files/s"] = g_files / seconds;
    }
}
BENCHMARK(BM_ReadTags_Kivoro)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef KV_HAVE_TAGLIB
// The same values through TagLib: the text frames, the album-artist user
// texts and the service's unique file identifier.
void BM_ReadTags_TagLib(benchmark::State& state) {
    makeFiles();
    for (auto _ : state) {
        size_t values = 0;
        size_t characters = 0;
        const auto t0 = Clock::now();
        for (const auto& path : g_paths) {
            TagLib::MPEG::File file(path.c_str(), false);
            TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
            if (tag == nullptr) std::abort();
            const auto& frames = tag->frameListMap();
            // TagLib files the ID3v2.3 year under TDRC.
            for (const char* id : {"TIT2", "TPE1", "TALB", "TPE2", "TDRC", "TRCK", "TCON", "TPOS",
                                   "TCOM"}) {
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
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(seconds);
        if (values != size_t(g_files) * 10) std::abort();
        benchmark::DoNotOptimize(characters);
        g_rates["read_taglib"] = g_files / seconds;
        state.counters["files/s"] = g_files / seconds;
    }
}
BENCHMARK(BM_ReadTags_TagLib)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

std::string bigOriginal() { return g_folder + "/big-original.mp3"; }
std::string bigWork() { return g_folder + "/big-work.mp3"; }

void makeBigFile() {
    static bool made = false;
    if (made) return;
    FILE* out = std::fopen(bigOriginal().c_str(), "wb");
    if (!out) std::abort();
    Bytes head;
    Bytes frames;
    appendFrame(frames, "TIT2", latin1("Short"));
    head = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, Bytes::value_type(frames.size())};
    append(head, frames);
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

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && (takeOption(argv[i], "--files=", g_files) ||
                      takeOption(argv[i], "--megabytes=", g_megabytes))) {
            continue;
        }
        rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kv-id3-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    g_folder = pattern;

    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n");
    if (g_rates.count("read_kivoro")) {
        std::printf("read %d files: ours %.0f files/s", g_files, g_rates["read_kivoro"]);
        if (g_rates.count("read_taglib")) {
            std::printf(", TagLib %.0f files/s, ratio ours/TagLib %.2f\n", g_rates["read_taglib"],
                        g_rates["read_kivoro"] / g_rates["read_taglib"]);
        } else {
#ifdef KV_HAVE_TAGLIB
            std::printf(", TagLib not run\n");
#else
            std::printf(", reference missing: TagLib (libtag1-dev) was not found at build time\n");
#endif
        }
    }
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
