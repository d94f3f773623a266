/*
 * Builds a large generated library into large_, serves its catalogue from the fixture's web
 * service and points the program at the library, catalogue and page console through environment
 * variables that TearDown removes. walkTheRoad starts the program docked and connects to its page
 * console. It waits for the login import, counted as rows in the program's CleanupDB, then drives
 * analysis, drop, identification and apply in that order. Each step is timed into the RoadAtScale
 * and checked against the main-thread probe. playlistItems reads the player's saved library file
 * to see when a step's playlist has been filled.
 */
#include "tests/app/e2e/program_at_scale.h"

#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/browser/console/console_client.h"
#include "platform/player/library_file.h"
#include "tests/support/temp_home.h"
#include "tools/kv_page_script/cleanup_page_script.h"
#include "tools/kv_page_script/main_thread_probe.h"

namespace kvtest::e2e {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts track_info rows with state 0 in a read-only connection; gives -1 when opening, preparing
// or stepping fails, so a `>= tracks` wait keeps polling until the database is readable. The 2000
// ms busy timeout lets the read wait out the program's write lock.
int undoRecords(const std::string& dbPath) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM track_info WHERE state = 0", -1, &stmt,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    }
    // Closes even when opening failed, since sqlite3_open_v2 can hand back a handle on failure
    // too.
    sqlite3_close(db);
    return count;
}

// The peak resident memory of a process, in kB; 0 when unknown.
std::int64_t peakMemoryKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    return 0;
}

double secondsSince(Clock::time_point begin) {
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

}  // namespace

void ProgramAtScale::makeLibrary() {
    std::string error;
    ASSERT_TRUE(writeLargeLibrary(home_.file("large"), shape_, &large_, &error)) << error;
}

void ProgramAtScale::startService() {
    ProgramWithPlayer::startService();
    if (HasFatalFailure()) return;
    const std::string www = home_.file("www");
    fs::create_directories(www + "/gcsp/1.0");
    ASSERT_TRUE(writeFile(www + "/gcsp/1.0/catalogue", large_.catalogueJson));
    service_->setFileFolder(www);
    // Set in the test's own process so the program started afterwards inherits them.
    setenv("KV_PLAYER_DIR", libraryFolder().c_str(), 1);
    setenv("KIVORO_GNSDK_SERVICE_URL", (service_->baseUrl() + "/gcsp/1.0").c_str(), 1);
    setenv("KV_PAGE_CONSOLE", consolePath().c_str(), 1);
}

void ProgramAtScale::TearDown() {
    ProgramWithPlayer::TearDown();
    unsetenv("KV_PLAYER_DIR");
    unsetenv("KIVORO_GNSDK_SERVICE_URL");
    unsetenv("KV_PAGE_CONSOLE");
}

// First pass finds the folder's id, the last playlist of that name winning; second pass sums the
// items of its child playlists. A folderId of 0 means none was found, so a failed load or an
// absent folder both give 0.
size_t ProgramAtScale::playlistItems(const std::string& folder) const {
    kv::player::LibraryModel library;
    std::string error;
    if (!library.load(libraryFolder(), &error)) return 0;
    std::uint64_t folderId = 0;
    for (const auto& playlist : library.playlists())
        if (playlist.name == folder) folderId = playlist.persistentId;
    size_t items = 0;
    for (const auto& playlist : library.playlists())
        if (folderId != 0 && playlist.parentPersistentId == folderId)
            items += playlist.items.size();
    return items;
}

int ProgramAtScale::endProgram() {
    ::kill(program_->pid(), SIGINT);
    return program_->waitForExit(120s);
}

void ProgramAtScale::walkTheRoad(RoadAtScale& road, std::chrono::milliseconds silenceBound,
                                 std::chrono::milliseconds patience) {
    const auto started = Clock::now();
    startDocked();
    if (HasFatalFailure()) return;
    xre::console::ConsoleClient console;
    ASSERT_NO_THROW(console.connect(consolePath(), 30s));
    pagescript::CleanupPageScript page(console, patience);
    ASSERT_TRUE(page.waitForStartPage()) << page.error() << program_->log();
    // The import at the login: an undo record for every track.
    ASSERT_TRUE(
        waitUntil([&] { return undoRecords(userDataFolder() + "/CleanupDB") >= shape_.tracks; },
                  patience, idling()))
        << "the library was not imported";
    // Measured from before the start, so the import time includes launching and docking the
    // program.
    road.importSeconds = secondsSince(started);

    pagescript::MainThreadProbe probe(console);
    probe.start();
    // Copies the probe's figures into road before judging them, so the road holds the measurements
    // even when this assertion stops the test.
    const auto answering = [&](const char* step) {
        road.longestSilence = probe.longestSilence();
        road.longestSilenceAt = probe.longestSilenceAt();
        road.answers = probe.answered();
        return ::testing::AssertionResult(road.longestSilence < silenceBound)
               << "after " << step << " the page had waited " << road.longestSilence.count()
               << " ms for an answer (the call at " << probe.longestSilenceAt() << ", "
               << road.answers << " answers) " << probe.error();
    };
    // The program fills its playlists off the main thread after the step
    // that asks for them; a main thread that stops answering meanwhile ends
    // the wait as well.
    const auto filledOrSilent = [&](const char* folder, int files) {
        // Also true once the silence reaches the bound, so a hung main thread ends the wait early
        // and the following `answering` check reports it.
        return waitUntil(
            [&] {
                return probe.longestSilence() >= silenceBound ||
                       playlistItems(folder) >= static_cast<size_t>(files);
            },
            patience, idling());
    };

    // Every track lacks its cover: the whole library is dirty.
    auto begin = Clock::now();
    const auto counts = page.analyze();
    ASSERT_TRUE(counts) << page.error();
    EXPECT_EQ(counts->at("numberOfDirtyTracks"), shape_.tracks);
    EXPECT_TRUE(filledOrSilent("Kivoro: Dirty", shape_.tracks));
    road.analysisSeconds = secondsSince(begin);
    ASSERT_TRUE(answering("the analysis"));

    begin = Clock::now();
    ASSERT_TRUE(page.navigate("cleanUp")) << page.error();
    const auto taken = page.drop(program_->pid(), {large_.dropFolder});
    ASSERT_TRUE(taken) << page.error();
    EXPECT_EQ(taken->size(), static_cast<size_t>(shape_.droppedFiles));
    road.dropSeconds = secondsSince(begin);
    ASSERT_TRUE(answering("the drop"));

    begin = Clock::now();
    ASSERT_TRUE(page.identify()) << page.error();
    const std::vector<pagescript::ShownAlbum> albums = page.shownAlbums();
    // Integer division: for example, 120 found files at 12 tracks per album give 10 albums.
    EXPECT_EQ(albums.size(), static_cast<size_t>(shape_.foundFiles / shape_.kAlbumTracks));
    // For example, 150 dropped and 120 found leave 30 files, expected both in the pending bin and
    // in the "Kivoro: Not Found" playlist.
    const int notFound = shape_.droppedFiles - shape_.foundFiles;
    EXPECT_EQ(page.pendingBin().size(), static_cast<size_t>(notFound));
    EXPECT_TRUE(filledOrSilent("Kivoro: Not Found", notFound));
    road.identifySeconds = secondsSince(begin);
    ASSERT_TRUE(answering("the identification"));

    begin = Clock::now();
    std::vector<pagescript::TrackChoice> choices;
    for (const auto& album : albums)
        for (const auto& track : album.tracks)
            if (track.inCollection) choices.push_back({track.trackId, track.trackId, ""});
    EXPECT_EQ(choices.size(), static_cast<size_t>(shape_.foundFiles));
    const auto saved = page.apply(choices);
    ASSERT_TRUE(saved) << page.error();
    for (const auto& report : *saved) EXPECT_EQ(report.error, "") << report.trackId;
    EXPECT_TRUE(filledOrSilent("Kivoro: Cleaned", static_cast<int>(choices.size())));
    road.applySeconds = secondsSince(begin);
    // Stopped before the last check so the apply's figures are final when copied into road.
    probe.stop();
    ASSERT_TRUE(answering("the apply"));

    std::error_code ec;
    road.libraryFileBytes =
        static_cast<std::int64_t>(fs::file_size(libraryFolder() + "/iTunes Music Library.xml", ec));
    // Read while the program still runs, before its /proc entry goes away.
    road.peakMemoryKb = peakMemoryKb(program_->pid());
}

}  // namespace kvtest::e2e
