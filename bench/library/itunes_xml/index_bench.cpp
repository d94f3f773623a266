// The track index of the library file: memory per track, parse time and
// re-parses, each beside its reference, at 10k, 100k and 300k tracks.
//
// For each size a library file is generated (paths as the player lays them
// out, a persistent ID each, every track in the master playlist). The table
// prints:
// - heap bytes per track of the built index, beside the same entries held in
//   the former layout (three ordered maps keyed by path, path and track ID)
//   and the limit of 150;
// - the time one parse takes, beside a bare Expat pass over the same file;
// - how many re-parses 120 misses cause when they come one a minute for two
//   hours and the file changes twice, beside the former rule (at most one
//   per 30 s, whether or not the file changed).
//
// Usage: kv_library_itunes_xml_bench [tracks ...]   (default 10000 100000 300000)
#include <malloc.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/library/import_reference.h"
#include "library/itunes_xml/itunes_tracks.h"
#include "library/player/persistent_id.h"
#include "utl/log/syslog.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_BENCH_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KV_BENCH_ASAN 1
#endif
#ifdef KV_BENCH_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using Clock = std::chrono::steady_clock;

size_t heapInUse() {
#ifdef KV_BENCH_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;  // large blocks are mapped on their own
#endif
}

std::string trackPath(int i) {
    char path[256];
    std::snprintf(path, sizeof path,
                  "C:/Users/listener/Music/iTunes/iTunes Media/Music/Artist %04d/Album %05d/"
                  "%02d Track Title %06d.mp3",
                  i / 120, i / 12, i % 12 + 1, i);
    return path;
}

std::string persistentId(int i) {
    char id[17];
    std::snprintf(id, sizeof id, "%08X%08X", 0x5EED0000u + static_cast<unsigned>(i / 7),
                  static_cast<unsigned>(i) * 2654435761u);
    return id;
}

std::string locationOf(const std::string& path) {
    std::string location = "file://localhost/";
    for (char c : path) location += c == ' ' ? std::string("%20") : std::string(1, c);
    return location;
}

void writeLibrary(const std::string& file, int tracks) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wb"),
                                                        &std::fclose);
    std::fputs(kvbench::kLibraryFileStart, out.get());
    for (int i = 1; i <= tracks; ++i)
        std::fprintf(
            out.get(),
            "\t\t<key>%d</key>\n\t\t<dict>\n\t\t\t<key>Track ID</key><integer>%d</integer>\n"
            "\t\t\t<key>Name</key><string>Track Title %06d</string>\n"
            "\t\t\t<key>Artist</key><string>Artist %04d</string>\n"
            "\t\t\t<key>Album</key><string>Album %05d</string>\n"
            "\t\t\t<key>Total Time</key><integer>%d</integer>\n"
            "\t\t\t<key>Year</key><integer>%d</integer>\n"
            "\t\t\t<key>Persistent ID</key><string>%s</string>\n"
            "\t\t\t<key>Track Type</key><string>File</string>\n"
            "\t\t\t<key>Location</key><string>%s</string>\n\t\t</dict>\n",
            i, i, i, i / 120, i / 12, 180000 + i % 90000, 1960 + i % 60, persistentId(i).c_str(),
            locationOf(trackPath(i)).c_str());
    std::fputs(
        "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n\t\t<dict>\n"
        "\t\t\t<key>Name</key><string>Library</string>\n\t\t\t<key>Master</key><true/>\n"
        "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n",
        out.get());
    for (int i = tracks; i >= 1; --i)
        std::fprintf(out.get(),
                     "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>%d</integer>\n"
                     "\t\t\t\t</dict>\n",
                     i);
    std::fputs("\t\t\t</array>\n\t\t</dict>\n\t</array>\n</dict>\n</plist>\n", out.get());
}

// The same entries in the former layout: three ordered maps.
size_t formerLayoutBytes(int tracks) {
    const size_t before = heapInUse();
    auto maps = std::make_unique<
        std::tuple<std::map<std::string, std::int32_t>, std::map<std::string, PersistentId>,
                   std::map<std::int32_t, std::int32_t>>>();
    for (int i = 1; i <= tracks; ++i) {
        const std::string path = trackPath(i);
        std::get<0>(*maps)[path] = i;
        std::get<1>(*maps)[path] = PersistentId{i, i};
        std::get<2>(*maps)[i] = tracks + 1 - i;
    }
    return heapInUse() - before;
}

struct Row {
    int tracks = 0;
    double bytesPerTrack = 0;
    double formerBytesPerTrack = 0;
    double parseSeconds = 0;
    double expatSeconds = 0;
    int reparses = 0;
    int formerReparses = 0;
    bool allFound = false;
};

Row measure(const std::string& folder, int tracks) {
    Row row;
    row.tracks = tracks;
    const std::string file = folder + "/library-" + std::to_string(tracks) + ".xml";
    writeLibrary(file, tracks);
    row.expatSeconds = kvbench::bareExpatSeconds(file);

    std::int64_t clockMs = 1000;
    ItunesTracks::Environment environment;
    environment.findLibraryFile = [&] { return juce::String(file); };
    environment.clockMs = [&] { return clockMs; };
    const size_t before = heapInUse();
    const auto started = Clock::now();
    auto index = std::make_unique<ItunesTracks>(environment);
    row.parseSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    row.bytesPerTrack = static_cast<double>(heapInUse() - before) / tracks;
    row.formerBytesPerTrack = static_cast<double>(formerLayoutBytes(tracks)) / tracks;
    row.allFound =
        index->trackCount() == static_cast<size_t>(tracks) &&
        index->_getTrackOrder(juce::String(trackPath(tracks / 2))) == tracks + 1 - tracks / 2 &&
        !index->getPersistentId(juce::String(trackPath(1))).isNotFound();

    // 120 misses a minute apart; the file changes before the 41st and the 81st.
    const int parsesBefore = index->parseCount();
    std::int64_t formerLastParseMs = clockMs;
    for (int minute = 1; minute <= 120; ++minute) {
        clockMs += 60000;
        if (minute == 41 || minute == 81)
            std::filesystem::last_write_time(
                file, std::filesystem::last_write_time(file) + std::chrono::seconds(minute));
        if (clockMs - formerLastParseMs > ItunesTracks::kReparseIntervalMs) {
            ++row.formerReparses;
            formerLastParseMs = clockMs;
        }
        index->getPersistentId("C:/not/in/the/library.mp3");
    }
    row.reparses = index->parseCount() - parsesBefore;
    index.reset();
    std::filesystem::remove(file);
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    utl::setlogmask(1);  // the misses' log lines are expected here
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000, 300000};
    char pattern[] = "/tmp/kv_index_bench_XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder) return 1;
    setenv("TMPDIR", folder, 1);

    std::printf("%8s | %11s %11s %6s | %9s %9s %6s | %8s %8s | %s\n", "tracks", "bytes/track",
                "former", "limit", "parse s", "expat s", "ratio", "reparses", "former", "lookups");
    for (int tracks : sizes) {
        if (tracks <= 0) continue;
        const Row row = measure(folder, tracks);
        std::printf("%8d | %11.1f %11.1f %6d | %9.3f %9.3f %6.2f | %8d %8d | %s\n", row.tracks,
                    row.bytesPerTrack, row.formerBytesPerTrack, 150, row.parseSeconds,
                    row.expatSeconds, row.parseSeconds / row.expatSeconds, row.reparses,
                    row.formerReparses, row.allFound ? "ok" : "WRONG");
        std::fflush(stdout);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
