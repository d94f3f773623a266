// A library of --tracks (50,000) tracks opened, written out as its library
// file and closed by the stand-in player, beside the reference: the work a
// player that keeps its library in the library file alone does for the
// same, the file read whole into memory at the opening and written whole
// (synced, then renamed into place) at the close.
//
// Rows (best of --runs, 3):
//   player: open, export, close   the opening finds the library file not
//                                 the store's latest (gone since an earlier
//                                 opening's change) and writes it again
//   player: open, close           the library file already the store's
//   reference: load, save         LibraryModel::load + render + a synced
//                                 write and rename
//   player: first opening         an older library file taken into a new
//                                 store (once per library)
// Goal: the first row no slower than the reference.
//
// Usage: kv_player_open_bench [--tracks=N] [--runs=R]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/platform/player/bench_library.h"
#include "platform/player/com_runtime.h"
#include "platform/player/itunes_interfaces.h"
#include "platform/player/library_file.h"
#include "platform/player/store/library_store.h"
#include "platform/player/stand_in_player.h"

namespace {

using namespace kv::player;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One change through the player's objects, as an opening of the program
// makes it.
void renameFirstTrack(const std::shared_ptr<StandInPlayer>& player, int round) {
    installComServer(player);
    coInitialize();
    {
        void* raw = nullptr;
        coCreateInstance(kCLSID_iTunesApp, nullptr, kCLSCTX_LOCAL_SERVER, IiTunes::kIid, &raw);
        ComPtr<IiTunes> app = ComPtr<IiTunes>::adopt(static_cast<IiTunes*>(raw));
        ComPtr<IITPlaylist> library;
        ComPtr<IITTrackCollection> tracks;
        ComPtr<IITTrack> track;
        if (app && succeeded(app->get_LibraryPlaylist(library.put())) &&
            succeeded(library->get_Tracks(tracks.put())) &&
            succeeded(tracks->get_Item(1, track.put()))) {
            track->put_Name(ComText::fromUtf8("Renamed " + std::to_string(round)));
            ComText read;
            track->get_Name(&read);
        }
    }
    coUninitialize();
    installComServer(nullptr);
}

// The reference's save: the file written whole, synced, renamed into place.
bool saveWhole(const std::string& folder, const std::string& text) {
    const std::string target = folder + "/" + kLibraryFileName;
    const std::string temporary = target + ".reference";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fsync(fd) == 0;
    ::close(fd);
    ok = ok && std::rename(temporary.c_str(), target.c_str()) == 0;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 50000, runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tracks=", 9) == 0)
            count = std::max(10, std::atoi(argv[i] + 9));
        if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
    }
    const std::string folder = kvbench::makeBenchLibrary("kv-player-open", count);
    if (folder.empty()) return 1;
    const std::string xml = folder + "/" + kLibraryFileName;
    const std::string libraryFile = [&] {
        LibraryModel model;
        model.load(folder, nullptr);
        return model.render();
    }();

    double stale = 1e9, fresh = 1e9, reference = 1e9, first = 1e9;
    bool ok = true;
    for (int run = 0; run < runs; ++run) {
        // A change by an earlier opening, and a library file that is not
        // the store's latest (gone): the next opening writes it again.
        renameFirstTrack(StandInPlayer::open(folder), run);
        fs::remove(xml);
        auto start = Clock::now();
        ok &= StandInPlayer::open(folder) != nullptr;  // opened, written out, closed
        stale = std::min(stale, secondsSince(start));
        ok &= fs::exists(xml);

        start = Clock::now();
        ok &= StandInPlayer::open(folder) != nullptr;
        fresh = std::min(fresh, secondsSince(start));

        start = Clock::now();
        {
            LibraryModel model;
            ok &= model.load(folder, nullptr);
            ok &= saveWhole(folder, model.render());
        }
        reference = std::min(reference, secondsSince(start));
        ok &= StandInPlayer::open(folder) != nullptr;  // writes its own export back

        // An older player's folder: the library file alone.
        const std::string older = folder + "-older-" + std::to_string(run);
        fs::create_directories(older);
        ok &= saveWhole(older, libraryFile);
        start = Clock::now();
        ok &= StandInPlayer::open(older) != nullptr;
        first = std::min(first, secondsSince(start));
        fs::remove_all(older);
    }
    std::printf("%d tracks, library file %.1f MB, best of %d\n", count,
                static_cast<double>(fs::file_size(xml)) / (1024.0 * 1024.0), runs);
    std::printf("%-34s %9s %9s\n", "", "seconds", "ratio");
    std::printf("%-34s %9.3f %9.2f\n", "player: open, export, close", stale, stale / reference);
    std::printf("%-34s %9.3f %9.2f\n", "player: open, close", fresh, fresh / reference);
    std::printf("%-34s %9.3f %9.2f\n", "reference: load, save (file only)", reference, 1.0);
    std::printf("%-34s %9.3f %9.2f\n", "player: first opening (file only)", first,
                first / reference);
    std::printf("goal: open, export, close no slower than the reference (ratio <= 1.00)\n");
    fs::remove_all(folder);
    return ok ? 0 : 1;
}
