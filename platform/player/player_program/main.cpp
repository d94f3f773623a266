// kv_player: the media player as a running program, for the demo and for
// trying the system by hand. It opens the player's library folder, creates
// the player's window in the process's window system (published on the
// shared desktop, KV_DESKTOP_FILE), loads the visual plug-in, sends it the
// player's idle messages every 100 ms and runs the message loop between
// them, where the plug-in's timers and posted calls run and moves made by
// other programs reach the window.
//
// Commands, one per line on standard input:
//   play N          the user plays track N (1-based) of the library
//   stop            the user stops playback
//   move X Y W H    the user moves and sizes the player's window
//   quit            the player quits (the plug-in is told first)
// End of input, SIGINT and SIGTERM quit as well.
//
// kv_player [--plugin LIBRARY] [--library FOLDER] [--rect X,Y,W,H]
// kv_player --install --plugin LIBRARY
// The library folder defaults to the player's usual one, "My Music/iTunes"
// in the documents folder. --install does what the player's installer does:
// it registers this program as the player ("App Paths\iTunes.exe" in the
// registry, where programs look for the player) and its plug-in (the value
// "Plugin" beside it, read when --plugin is not given), and makes the
// library folder.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/player/com_runtime.h"
#include "platform/player/com_text.h"
#include "platform/player/itunes_interfaces.h"
#include "platform/player/plugin_host/visual_plugin_host.h"
#include "platform/player/stand_in_player.h"
#include "platform/win/known_folders.h"
#include "platform/win/registry.h"

namespace {

volatile std::sig_atomic_t gStop = 0;
void onStopSignal(int) {
    gStop = 1;
}

bool parseRect(const std::string& text, playerwin::WindowRect* rect) {
    return std::sscanf(text.c_str(), "%d,%d,%d,%d", &rect->x, &rect->y, &rect->width,
                       &rect->height) == 4;
}

// The player's idle messages, and the longest the loop runs between two
// looks at standard input.
constexpr auto kIdleInterval = std::chrono::milliseconds(100);
constexpr int kLoopSliceMs = 10;

constexpr const char* kAppPathKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\iTunes.exe";

int usage() {
    std::fprintf(stderr,
                 "usage: kv_player [--plugin LIBRARY] [--library FOLDER] [--rect X,Y,W,H]\n"
                 "       kv_player --install --plugin LIBRARY\n");
    return 2;
}

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

std::string registeredPlugin() {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, kAppPathKey, 0, win::KEY_READ, &key) != 0)
        return {};
    char value[4096] = {};
    win::DWORD size = sizeof value - 1, type = 0;
    const bool found = win::RegQueryValueExA(key, "Plugin", nullptr, &type,
                                             reinterpret_cast<unsigned char*>(value), &size) == 0 &&
                       type == win::REG_SZ;
    win::RegCloseKey(key);
    return found ? std::string(value) : std::string();
}

// What the player's installer writes; 0 on success.
int install(const std::string& pluginPath, const std::string& folder) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::fprintf(stderr, "kv_player: cannot find its own program file\n");
        return 1;
    }
    const std::string program(self, static_cast<size_t>(n));
    if (!win::registry_set_string(win::HKEY_LOCAL_MACHINE, kAppPathKey, "", program) ||
        !win::registry_set_string(win::HKEY_LOCAL_MACHINE, kAppPathKey, "Plugin",
                                  absolutePath(pluginPath))) {
        std::fprintf(stderr, "kv_player: cannot write the registry (%s)\n",
                     win::registry_file_path().c_str());
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::printf("kv_player: installed %s with the plug-in %s; library in %s\n", program.c_str(),
                absolutePath(pluginPath).c_str(), folder.c_str());
    return 0;
}

// The user plays a track: the player plays it, then tells the plug-in.
bool playTrack(kv::player::StandInPlayer& player, player::VisualPluginHost& host, int number) {
    const std::vector<kv::player::StoredTrack> tracks = player.tracks();
    if (number < 1 || number > static_cast<int>(tracks.size())) return false;
    const kv::player::StoredTrack& track = tracks[static_cast<size_t>(number - 1)];
    kv::player::coInitialize();
    void* raw = nullptr;
    bool played = false;
    if (kv::player::coCreateInstance(kv::player::kCLSID_iTunesApp, nullptr,
                                     kv::player::kCLSCTX_LOCAL_SERVER, kv::player::IiTunes::kIid,
                                     &raw) == kv::player::kS_OK) {
        auto app =
            kv::player::ComPtr<kv::player::IiTunes>::adopt(static_cast<kv::player::IiTunes*>(raw));
        played = app->PlayFile(kv::player::ComText::fromUtf8(track.location)) == kv::player::kS_OK;
    }
    kv::player::coUninitialize();
    if (!played) return false;
    const auto wide = [](const std::optional<std::string>& text) {
        return kv::player::utf8ToUtf16(text.value_or(std::string()));
    };
    host.play({wide(track.name), kv::player::utf8ToUtf16(track.location), wide(track.artist),
               wide(track.album), wide(track.genre)},
              true);
    return true;
}

// The player's standard input, read as it comes (never through a buffered
// stream, whose held lines a poll of the descriptor does not see), cut into
// lines.
class CommandInput {
public:
    // Takes what standard input has now, without waiting; false once it has
    // ended (a last line without its end is still given).
    bool readAvailable() {
        for (;;) {
            pollfd ready{STDIN_FILENO, POLLIN, 0};
            if (::poll(&ready, 1, 0) <= 0) return true;
            char bytes[4096];
            const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (!pending_.empty() && pending_.back() != '\n') pending_ += '\n';
                return false;
            }
            pending_.append(bytes, static_cast<size_t>(n));
        }
    }
    bool nextLine(std::string* line) {
        const size_t end = pending_.find('\n');
        if (end == std::string::npos) return false;
        line->assign(pending_, 0, end);
        pending_.erase(0, end + 1);
        return true;
    }

private:
    std::string pending_;
};

// Runs one command line; false when it is "quit".
bool runCommand(const std::string& line, kv::player::StandInPlayer& library,
                player::VisualPluginHost& host) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "quit") return false;
    if (command == "play") {
        int number = 0;
        words >> number;
        if (!playTrack(library, host, number))
            std::fprintf(stderr, "kv_player: no track %d to play\n", number);
    } else if (command == "stop") {
        host.sendVisual(vpi::kVisualStopMessage);
    } else if (command == "move") {
        playerwin::WindowRect r;
        if (words >> r.x >> r.y >> r.width >> r.height)
            host.resizePlayerWindow(r);
        else
            std::fprintf(stderr, "kv_player: move needs X Y W H\n");
    } else if (!command.empty()) {
        std::fprintf(stderr, "kv_player: unknown command %s\n", command.c_str());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pluginPath, folder;
    bool installing = false;
    playerwin::WindowRect rect{100, 50, 800, 600};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--install") {
            installing = true;
        } else if (arg == "--plugin" && i + 1 < argc) {
            pluginPath = argv[++i];
        } else if (arg == "--library" && i + 1 < argc) {
            folder = argv[++i];
        } else if (arg == "--rect" && i + 1 < argc) {
            if (!parseRect(argv[++i], &rect)) return usage();
        } else {
            return usage();
        }
    }
    if (pluginPath.empty() && !installing) pluginPath = registeredPlugin();
    if (pluginPath.empty()) return usage();
    if (folder.empty()) {
        const std::string documents = win::known_folder(win::KnownFolder::Documents);
        if (documents.empty()) {
            std::fprintf(stderr, "kv_player: no documents folder (HOME is not set)\n");
            return 1;
        }
        folder = documents + "/My Music/iTunes";
    }
    if (installing) return install(pluginPath, folder);
    std::string error;
    std::shared_ptr<kv::player::StandInPlayer> library =
        kv::player::StandInPlayer::open(folder, &error);
    if (!library) {
        std::fprintf(stderr, "kv_player: cannot open the library in %s: %s\n", folder.c_str(),
                     error.c_str());
        return 1;
    }
    kv::player::installComServer(library);

    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    // The window system takes its desktop file from KV_DESKTOP_FILE when the
    // host first uses it, here.
    player::VisualPluginHost host;
    if (!host.createPlayerWindow(rect)) {
        std::fprintf(stderr, "kv_player: cannot create the player's window\n");
        kv::player::installComServer(nullptr);
        return 1;
    }
    if (!host.load(pluginPath)) {
        std::fprintf(stderr, "kv_player: %s\n", host.error().c_str());
        kv::player::installComServer(nullptr);
        return 1;
    }
    host.init();
    std::printf("kv_player: running with %zu tracks\n", library->tracks().size());
    std::fflush(stdout);

    auto nextIdle = std::chrono::steady_clock::now();
    CommandInput input;
    bool quitting = false;
    while (!gStop && !quitting) {
        if (std::chrono::steady_clock::now() >= nextIdle) {
            host.idle();
            nextIdle = std::chrono::steady_clock::now() + kIdleInterval;
        }
        host.runMessages(kLoopSliceMs);
        // Every whole line that came is run, however many one write held.
        const bool open = input.readAvailable();
        std::string line;
        while (!quitting && input.nextLine(&line)) quitting = !runCommand(line, *library, host);
        if (!open) break;  // end of input: the player quits
    }
    host.prepareToQuit();
    host.cleanup();
    kv::player::installComServer(nullptr);
    std::printf("kv_player: quit\n");
    return 0;
}
