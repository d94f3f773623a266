// Peak memory of a player process at --tracks (50,000) tracks, beside the
// size of its library file.
//
// The library is made first (in this process); then a fresh process of this
// program (--serve FOLDER) is the player: it opens the library, is read
// through its automation objects as the program reads it (every track's
// values by position), takes 1,000 tracks' writes and a playlist of every
// file, and writes its library file; it reports its peak resident memory
// (getrusage), which is printed beside the file's size.
//
// Usage: kv_player_memory_bench [--tracks=N]
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/platform/player/bench_library.h"
#include "platform/player/com_runtime.h"
#include "platform/player/itunes_interfaces.h"
#include "platform/player/stand_in_player.h"

extern char** environ;

namespace {

using namespace kv::player;

// The player's side: returns its exit code; prints its peak memory in kB.
int serve(const std::string& folder) {
    std::string error;
    auto player = StandInPlayer::open(folder, &error);
    if (!player) {
        std::fprintf(stderr, "cannot open the library: %s\n", error.c_str());
        return 1;
    }
    installComServer(player);
    coInitialize();
    bool ok = true;
    {
        void* raw = nullptr;
        coCreateInstance(kCLSID_iTunesApp, nullptr, kCLSCTX_LOCAL_SERVER, IiTunes::kIid, &raw);
        ComPtr<IiTunes> app = ComPtr<IiTunes>::adopt(static_cast<IiTunes*>(raw));
        ComPtr<IITPlaylist> library;
        ComPtr<IITTrackCollection> tracks;
        ok = app && succeeded(app->get_LibraryPlaylist(library.put())) &&
             succeeded(library->get_Tracks(tracks.put()));
        std::int32_t count = 0;
        if (ok) tracks->get_Count(&count);
        std::vector<ComText> files;
        for (std::int32_t i = 1; ok && i <= count; ++i) {
            ComPtr<IITTrack> track;
            ComPtr<IITFileOrCDTrack> file;
            if (failed(tracks->get_Item(i, track.put())) ||
                failed(queryInterface(track.get(), &file)))
                continue;
            ComText text;
            std::int32_t number = 0;
            file->get_Location(&text);
            files.push_back(std::move(text));
            file->get_Name(&text);
            file->get_Artist(&text);
            file->get_Album(&text);
            file->get_Genre(&text);
            file->get_Year(&number);
            file->get_TrackNumber(&number);
            if (i % (count / 1000 + 1) == 0) {
                ok &= succeeded(file->put_Name(ComText::fromUtf8("written " + std::to_string(i))));
                ok &= succeeded(file->put_Year(1999));
            }
        }
        ComPtr<IITSourceCollection> sources;
        ComPtr<IITSource> source;
        ComPtr<IITPlaylist> created;
        ComPtr<IITUserPlaylist> playlist;
        ok &= succeeded(app->get_Sources(sources.put())) &&
              succeeded(sources->get_Item(1, source.put())) &&
              succeeded(app->CreatePlaylistInSource(ComText::fromUtf8("every file"), source.get(),
                                                    created.put())) &&
              succeeded(queryInterface(created.get(), &playlist)) &&
              succeeded(playlist->AddFiles(files));
    }
    coUninitialize();
    ok &= player->save();
    installComServer(nullptr);
    player.reset();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) return serve(argv[2]);
    int count = 50000;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--tracks=", 9) == 0)
            count = std::max(10, std::atoi(argv[i] + 9));

    std::string folder = kvbench::makeBenchLibrary("kv-player-memory", count);
    if (folder.empty()) return 1;
    const std::string xml = folder + "/" + kLibraryFileName;
    const double fileMb = static_cast<double>(std::filesystem::file_size(xml)) / (1024.0 * 1024.0);

    // The player's process, reporting on a pipe.
    int out[2];
    if (pipe(out) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string self = "/proc/self/exe", serveFlag = "--serve";
    char* args[] = {argv[0], serveFlag.data(), folder.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string reported;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        reported.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (spawned == 0) waitpid(pid, &status, 0);
    const bool ok = spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const double peakMb = std::atof(reported.c_str()) / 1024.0;

    std::printf("player process at %d tracks\n", count);
    std::printf("%-36s %10s\n", "", "MB");
    std::printf("%-36s %10.1f\n", "library file", fileMb);
    std::printf("%-36s %10.1f   (%.1fx the file)\n", "peak resident memory of the player", peakMb,
                fileMb > 0 ? peakMb / fileMb : 0.0);
    std::printf("checks: %s\n", ok ? "ok" : "FAILED");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return ok ? 0 : 1;
}
