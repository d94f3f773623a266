// KivoroApp as a user runs it, with the stand-ins (player and plug-in,
// desktop, web service), in an isolated home:
//  1. start-up: from starting the program to "initialization complete"
//     (the program alone: the reference) and on to its window docked at the
//     player's window (hello, position report, move), over several runs;
//  2. import: the player's library of N tracks (default 100000) imported by
//     the running program after its login, beside the importer alone on the
//     same file (the reference). The program's importer pauses 250 ms after
//     each batch of 500 to let the other database users in; the table shows
//     that share.
//
// Usage: kv_app_program_bench [--tracks=N] [--runs=R]
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/net/request_signature.h"
#include "library/db/sqlite_db.h"
#include "library/importer/itunes_importer.h"
#include "platform/player/plugin_host/visual_plugin_host.h"
#include "platform/player/stand_in_player.h"
#include "platform/service/stand_in_service.h"
#include "platform/win/desktop/desktop_windows.h"
#include "platform/win/desktop/process.h"
#include "platform/win/registry.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const desktop::WindowRect kPlayerRect{100, 50, 600, 500};
constexpr const char* kKey = "BENCH-KEY";

// Converts the steady-clock time elapsed since t0 to milliseconds as a double, so sub-millisecond
// precision is kept in the timings it feeds.
double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, which
// the log checks treat as a log with nothing in it yet.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Each round calls tick first, then done, and checks the deadline only after done, so a condition
// that becomes true at the deadline still counts as success. Rounds are 5 ms apart, and the result
// is false only on timeout.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               const std::function<void()>& tick = {}) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (tick) tick();
        if (done()) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

// HOME, the XDG folders, TMPDIR, the registry, the desktop and message
// boxes inside one temporary folder; what the installers wrote.
class Home {
public:
    // mkdtemp fills in the XXXXXX of the pattern in place, and root_ keeps the result. Every
    // variable set here is in this process's environment, which the program started later
    // inherits. KV_REGISTRY_FILE is set before the registry writes at the end of the constructor,
    // so they see it.
    Home() {
        char pattern[] = "/tmp/kvbench-XXXXXX";
        root_ = ::mkdtemp(pattern);
        for (const char* sub : {"home/.local/share", "home/.config", "home/.local/state", "tmp",
                                "run", "install", "home/My Music/iTunes"})
            fs::create_directories(root_ + "/" + sub);
        ::chmod((root_ + "/run").c_str(), 0700);
        setenv("HOME", (root_ + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ + "/home/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/home/.config").c_str(), 1);
        setenv("XDG_STATE_HOME", (root_ + "/home/.local/state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
        setenv("KV_NAMESPACE_DIR", (root_ + "/run").c_str(), 1);
        setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
        setenv("KV_REGISTRY_FILE", (root_ + "/registry.txt").c_str(), 1);
        setenv("KV_DESKTOP_FILE", (root_ + "/desktop.txt").c_str(), 1);
        setenv("KV_MESSAGE_BOX_FILE", (root_ + "/boxes.txt").c_str(), 1);
        // Both are removed so that values from the caller's environment cannot reach the program
        // started under this home.
        unsetenv("KV_PLAYER_DIR");
        unsetenv("KIVORO_USE_DEV_XRE");
        win::registry_set_string(win::HKEY_LOCAL_MACHINE, "Software\\KivoroWorks\\Settings", "Path",
                                 root_ + "/install");
        // The registered player is a shell script that exits at once with status 0. Any lookup of
        // the player's path through that App Paths key therefore finds an executable that does
        // nothing.
        const std::string player = root_ + "/install/player";
        std::ofstream(player) << "#!/bin/sh\nexit 0\n";
        fs::permissions(player, fs::perms::owner_all);
        win::registry_set_string(
            win::HKEY_LOCAL_MACHINE,
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\iTunes.exe", "", player);
    }
    // Setting KV_BENCH_KEEP to any value keeps the folder so it can be inspected. The error_code
    // overload of remove_all reports failures instead of throwing from a destructor.
    ~Home() {
        if (std::getenv("KV_BENCH_KEEP")) return;
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string path(const std::string& sub) const { return root_ + "/" + sub; }
    // The log is read again in full on every call, so callers compare offsets taken earlier
    // against a fresh copy.
    std::string log() const {
        return readFile(path("home/.local/state/common-appdata/KivoroWorks/Kivoro.log"));
    }
    std::string libraryFolder() const { return path("home/My Music/iTunes"); }
    std::string database() const { return path("home/.local/share/KivoroWorks/CleanupDB"); }

private:
    std::string root_;
};

// The -d, --no-update and --no-itunes flags are passed on every start. On failure the result is
// null and the runner's error code is printed.
std::unique_ptr<desktop::RunningProcess> startProgram() {
    // -d: the program logs the moments measured here.
    int error = 0;
    auto process = desktop::systemProcessRunner().start(
        {KV_KIVOROAPP, {"-d", "--no-update", "--no-itunes"}, {}}, &error);
    if (!process)
        std::fprintf(stderr, "kv_app_program_bench: cannot start KivoroApp (%d)\n", error);
    return process;
}

// --- start-up ---------------------------------------------------------------

struct StartupRun {
    // initMs stays 0 when the "initialization complete" line never appears. dockedMs is set
    // whether or not docking happened, so it holds the timeout on failure.
    double initMs = 0, dockedMs = 0;
    bool ok = false;
};

// All runs share one home, so the log keeps growing between runs; logBefore limits the search to
// text written during this run. The plug-in is loaded before t0, so load time is not counted. It
// is initialised after the program starts, and the plug-in host gets idle time on every poll.
StartupRun startupRun(Home& home, desktop::StandInDesktop& desk) {
    StartupRun run;
    const size_t logBefore = home.log().size();
    const auto logHas = [&](const char* text) {
        const std::string log = home.log();
        return log.find(text, logBefore) != std::string::npos;
    };
    player::VisualPluginHost host;
    if (!host.load(IKIVORO_PATH)) {
        std::fprintf(stderr, "kv_app_program_bench: %s\n", host.error().c_str());
        return run;
    }
    const auto t0 = Clock::now();
    auto program = startProgram();
    if (!program) return run;
    host.init();
    const auto idle = [&] { host.idle(); };
    bool init = false;
    // Records initMs the first time the log line is seen. It then reports docked when a
    // KivoroParent window sits at the player's right edge and 5 pixels below its top: with
    // kPlayerRect that is x = 100 + 600 = 700 and y = 50 + 5 = 55.
    const auto docked = [&] {
        if (!init && logHas("initialization complete")) {
            init = true;
            run.initMs = msSince(t0);
        }
        for (const auto& w : desk.windows())
            if (w.className == "KivoroParent" && w.rect.x == kPlayerRect.x + kPlayerRect.width &&
                w.rect.y == kPlayerRect.y + 5)
                return true;
        return false;
    };
    run.ok = waitUntil(docked, 60s, idle);
    run.dockedMs = msSince(t0);
    // Ending the plug-in is how the program is asked to quit. The program then gets 60 s to exit
    // before it is killed with SIGKILL, so the next run starts without it.
    host.prepareToQuit();
    host.cleanup();
    if (program->waitFor(60000) != desktop::WaitResult::kExited)
        ::kill(program->processId(), SIGKILL);
    // A run is good only if both moments were seen; a docked window without the log line counts as
    // a failure.
    run.ok = run.ok && init;
    return run;
}

// --- import -----------------------------------------------------------------

// The importer's host for the reference: its own database, no player.
class DirectHost final : public ImporterHost {
public:
    // The reference host owns its own database at dbPath and has no player. The last import time
    // is held in memory and starts at 0.
    explicit DirectHost(const std::string& dbPath) : db_(juce::String(dbPath)) {}
    SQLiteDB* getDatabase() override { return &db_; }
    CKivoroClientPlayer* GetConnectedPlayer() override { return nullptr; }
    std::int64_t getLastImportTime() override { return last_; }
    void setLastImportTime(std::int64_t t) override { last_ = t; }
    void notifyApplication(int) override {}
    AlbumArtRequestList& albumArtRequests() override { return albums_; }

private:
    SQLiteDB db_;
    std::int64_t last_ = 0;
    AlbumArtRequestList albums_;
};

// Counts the rows of track_info whose state is 0, opening the database read-only. The 1000 ms busy
// timeout lets the count wait while the program holds a write lock. The result is -1 if open,
// prepare or step fails. Finalising a null statement and closing a null or failed handle are
// harmless in SQLite.
long long undoRows(const std::string& dbPath) {
    sqlite3* db = nullptr;
    long long count = -1;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM track_info WHERE state = 0", -1, &stmt,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}

// The artist changes every 120 tracks and the album every 12, so each artist has 10 albums.
// Example: i = 1234 gives Artist 10, Album 102, track number 1234 % 12 + 1 = 11, genre Rock
// because 1234 % 5 = 4, and year 1960 + 34 = 1994 because 1234 % 7 = 2. Every fifth track has no
// genre, and every seventh has year 0.
void makeLibrary(const std::string& folder, int count) {
    auto player = kv::player::StandInPlayer::open(folder);
    std::vector<kv::player::NewTrack> tracks(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto& t = tracks[static_cast<size_t>(i)];
        const std::string artist = "Artist " + std::to_string(i / 120);
        const std::string album = "Album " + std::to_string(i / 12);
        t.location = "/music/" + artist + "/" + album + "/" + std::to_string(i % 12 + 1) +
                     " Track " + std::to_string(i) + ".mp3";
        t.name = "Track " + std::to_string(i);
        t.artist = artist;
        t.album = album;
        if (i % 5) t.genre = "Rock";
        t.trackNumber = i % 12 + 1;
        t.year = i % 7 ? 1960 + i % 60 : 0;
    }
    player->addTracks(tracks);
}

void writeSettings(const Home& home, int port) {
    const std::string p = std::to_string(port);
    fs::create_directories(home.path("home/.local/share/KivoroWorks"));
    std::ofstream(home.path("home/.local/share/KivoroWorks/KivoroAppSettings.xml"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
        << "  <VALUE name=\"UrlHost\" val=\"127.0.0.1:" << p << "\"/>\n"
        << "  <VALUE name=\"PathMain\" val=\"/html/kivoro.html\"/>\n"
        << "  <VALUE name=\"ServerHost\" val=\"127.0.0.1\"/>\n"
        << "  <VALUE name=\"ServerPort\" val=\"" << p << "\"/>\n"
        << "  <VALUE name=\"ServerUri\" val=\"/client\"/>\n"
        << "  <VALUE name=\"Serial\" val=\"" << kKey << "\"/>\n</PROPERTIES>\n";
}

}  // namespace

int main(int argc, char** argv) {
    int tracks = 100000, runs = 3;
    // The only arguments accepted are --tracks= and --runs=; anything else prints the usage and
    // exits with status 2.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tracks=", 9) == 0)
            tracks = std::atoi(argv[i] + 9);
        else if (std::strncmp(argv[i], "--runs=", 7) == 0)
            runs = std::atoi(argv[i] + 7);
        else {
            std::fprintf(stderr, "usage: kv_app_program_bench [--tracks=N] [--runs=R]\n");
            return 2;
        }
    }
    // Without DISPLAY the program cannot open its window, so the run stops early with status 2.
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "kv_app_program_bench: needs an X display (run it under xvfb-run)\n");
        return 2;
    }
    Home home;
    desktop::StandInDesktop desk(home.path("desktop.txt"));
    desk.addWindow("iTunes", "iTunes", kPlayerRect);
    kv::player::StandInPlayer::open(home.libraryFolder());  // an empty library for start-up

    // 1. Start-up.
    std::vector<StartupRun> results;
    // Runs are sequential in the same home and the same desktop. A failed run is printed as "not
    // docked"; its start-up column can still show a time.
    for (int r = 0; r < runs; ++r) results.push_back(startupRun(home, desk));
    std::printf("\nStart-up with the stand-ins, %d runs (ms from starting the program)\n", runs);
    std::printf("%-6s %34s %30s\n", "run", "initialization complete (reference)", "window docked");
    for (size_t r = 0; r < results.size(); ++r)
        std::printf("%-6zu %34.0f %30s\n", r + 1, results[r].initMs,
                    results[r].ok ? std::to_string(static_cast<int>(results[r].dockedMs)).c_str()
                                  : "not docked");

    // 2. Import.
    const auto g0 = Clock::now();
    // The full library is written only after the start-up runs, so start-up was measured against
    // the empty library.
    makeLibrary(home.libraryFolder(), tracks);
    std::printf("\nLibrary of %d tracks written in %.1f s\n", tracks, msSince(g0) / 1000);
    const std::string libraryFile = home.libraryFolder() + "/iTunes Music Library.xml";

    double directMs = 0;
    {
        // The reference import has its own database, and its sleepMs does nothing, so the 250 ms
        // pauses between batches are not included. The block ends before rows are counted, so
        // host, importer and database are gone by then.
        DirectHost host(home.path("reference.db"));
        ImporterTiming timing;
        timing.sleepMs = [](int) {};
        CKivoroItunesImporter importer(-1, host, timing);
        const auto t0 = Clock::now();
        importer.startImport();
        directMs = msSince(t0);
    }
    const long long directRows = undoRows(home.path("reference.db"));

    // The service signs with the program's request signer and accepts kKey. Uploads are turned
    // off, so only the import loads the database.
    kvservice::StandInService::Options options;
    options.signer = kvnet::signRequest;
    kvservice::StandInService service(options);
    service.addValidKey(kKey);
    service.setShouldUpload(false);
    std::string error;
    if (!service.start(&error)) {
        std::fprintf(stderr, "kv_app_program_bench: %s\n", error.c_str());
        return 1;
    }
    writeSettings(home, service.port());
    const size_t logBefore = home.log().size();
    // The player runs with its plug-in, so the importer asks it for its file.
    player::VisualPluginHost host;
    // The short-circuit skips init if the load fails. hosted is true only when both steps succeed,
    // and it picks how the program is ended later.
    const bool hosted = host.load(IKIVORO_PATH) && host.init() == vpi::kNoErr;
    const auto idle = [&] {
        if (hosted) host.idle();
    };
    auto program = startProgram();
    double programMs = -1;
    long long programRows = -1;
    if (program) {
        const std::string startPage =
            "navigate: http://127.0.0.1:" + std::to_string(service.port());
        if (waitUntil([&] { return home.log().find(startPage, logBefore) != std::string::npos; },
                      60s, idle)) {
            const auto t0 = Clock::now();
            auto lastCount = Clock::now();
            // Polls for at most 10 minutes, counting rows at most every 100 ms. On timeout
            // programMs still holds the time elapsed and programRows holds how far the import got.
            waitUntil(
                [&] {
                    // Counting takes the database's lock: not too often.
                    if (Clock::now() - lastCount < 100ms) return false;
                    lastCount = Clock::now();
                    return undoRows(home.database()) >= tracks;
                },
                std::chrono::minutes(10), idle);
            programMs = msSince(t0);
            programRows = undoRows(home.database());
        }
        // With a hosted plug-in, the program is ended through the player. Otherwise it gets
        // SIGINT, and in both cases SIGKILL if it has not exited within 60 s.
        if (hosted) {
            host.prepareToQuit();  // the program ends with the player
            host.cleanup();
        } else {
            ::kill(program->processId(), SIGINT);
        }
        if (program->waitFor(60000) != desktop::WaitResult::kExited)
            ::kill(program->processId(), SIGKILL);
    }
    // A pause follows every batch but the last. For 100000 tracks there are 200 batches of 500, so
    // 199 × 250 = 49750 ms. For 500 tracks or fewer the total is 0.
    const double pausesMs = 250.0 * ((tracks + 499) / 500 - 1);
    std::printf("\nImport of %d tracks (undo rows written)\n", tracks);
    std::printf("%-34s %10s %12s %12s %14s\n", "", "rows", "seconds", "tracks/s", "ratio");
    std::printf("%-34s %10lld %12.1f %12.0f %14s\n", "importer alone (reference)", directRows,
                directMs / 1000, tracks / (directMs / 1000), "1.00");
    // programMs stays -1 unless the start page was seen, so both a failed start and a missing
    // login print "did not log in". The ratio is the reference time over the program time: 0.50x
    // means the program took twice as long.
    if (programMs > 0)
        std::printf("%-34s %10lld %12.1f %12.0f %13.2fx\n", "through the running program",
                    programRows, programMs / 1000, tracks / (programMs / 1000),
                    directMs / programMs);
    else
        std::printf("%-34s %s\n", "through the running program", "did not log in");
    std::printf("(the program's importer pauses %.1f s in all between its batches)\n",
                pausesMs / 1000);
    return 0;
}
