// The running program keeps answering its page while it works on a library
// of the size users have: KivoroApp runs as its own process, docked at the
// player, with a 5,000-track library whose tracks all lack cover art; the
// page (through the page console) has the library analysed, drops a folder
// of 2,000 files, identifies them (1,000 are found, in 100 albums) and
// applies the 1,000. Meanwhile a probe calls the page method "getVersion"
// every 50 ms: the longest the main thread leaves it without an answer must
// stay under 2 s, even in the sanitized build. (The goal, 250 ms at 50,000
// tracks, is the main-thread benchmark's.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "platform/browser/console/console_client.h"
#include "platform/player/library_file.h"
#include "tests/app/e2e/large_library.h"
#include "tests/app/e2e/program_with_player.h"
#include "tests/support/temp_home.h"
#include "tools/kv_page_script/cleanup_page_script.h"
#include "tools/kv_page_script/main_thread_probe.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLongestSilence = 2000ms;
// Work at this scale in the sanitized build takes minutes, not seconds.
constexpr auto kPatience = 600s;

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
    sqlite3_close(db);
    return count;
}

class MainThreadAtScale : public kvtest::e2e::ProgramWithPlayer {
protected:
    std::string libraryFolder() const override { return large_.libraryFolder; }
    std::string consolePath() const { return home_.file("run/page-console"); }

    void makeLibrary() override {
        std::string error;
        ASSERT_TRUE(kvtest::writeLargeLibrary(home_.file("large"), shape_, &large_, &error))
            << error;
    }

    void startService() override {
        ProgramWithPlayer::startService();
        if (HasFatalFailure()) return;
        const std::string www = home_.file("www");
        fs::create_directories(www + "/gcsp/1.0");
        ASSERT_TRUE(kvtest::writeFile(www + "/gcsp/1.0/catalogue", large_.catalogueJson));
        service_->setFileFolder(www);
        setenv("KV_PLAYER_DIR", libraryFolder().c_str(), 1);
        setenv("KIVORO_GNSDK_SERVICE_URL", (service_->baseUrl() + "/gcsp/1.0").c_str(), 1);
        setenv("KV_PAGE_CONSOLE", consolePath().c_str(), 1);
    }

    void TearDown() override {
        ProgramWithPlayer::TearDown();
        unsetenv("KV_PLAYER_DIR");
        unsetenv("KIVORO_GNSDK_SERVICE_URL");
        unsetenv("KV_PAGE_CONSOLE");
    }

    // The items of the playlists in the program's player folder `folder`, as
    // the player last saved its library file (read, never written).
    size_t playlistItems(const std::string& folder) const {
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

    kvtest::LargeLibraryShape shape_;
    kvtest::LargeLibrary large_;
};

TEST_F(MainThreadAtScale, AnswersThePageWhileItAnalysesIdentifiesAndApplies) {
    startDocked();
    if (HasFatalFailure()) return;
    xre::console::ConsoleClient console;
    ASSERT_NO_THROW(console.connect(consolePath(), 30s));
    pagescript::CleanupPageScript page(console, kPatience);
    ASSERT_TRUE(page.waitForPage("/html/kivoro.html")) << page.error() << program_->log();
    // The import at the login: an undo record for every track.
    ASSERT_TRUE(kvtest::waitUntil(
        [&] { return undoRecords(userDataFolder() + "/CleanupDB") >= shape_.tracks; }, kPatience,
        idling()))
        << program_->log();

    pagescript::MainThreadProbe probe(console);
    probe.start();
    const auto stillAnswering = [&](const char* step) {
        return ::testing::AssertionResult(probe.longestSilence() < kLongestSilence)
               << "after " << step << " the page waited " << probe.longestSilence().count()
               << " ms for an answer (" << probe.answered() << " answers) " << probe.error();
    };

    // Every track lacks its cover: the whole library goes into "Dirty",
    // filled after the analysis ends.
    const auto counts = page.analyze();
    ASSERT_TRUE(counts) << page.error();
    EXPECT_EQ(counts->at("numberOfDirtyTracks"), shape_.tracks);
    const auto filledOrSilent = [&](const char* folder, int files) {
        return kvtest::waitUntil(
            [&] {
                return probe.longestSilence() >= kLongestSilence ||
                       playlistItems(folder) >= static_cast<size_t>(files);
            },
            kPatience, idling());
    };
    EXPECT_TRUE(filledOrSilent("Kivoro: Dirty", shape_.tracks));
    ASSERT_TRUE(stillAnswering("the analysis"));

    ASSERT_TRUE(page.navigate("cleanUp")) << page.error();
    const auto taken = page.drop(program_->pid(), {large_.dropFolder});
    ASSERT_TRUE(taken) << page.error();
    EXPECT_EQ(taken->size(), static_cast<size_t>(shape_.droppedFiles));
    ASSERT_TRUE(stillAnswering("the drop"));

    ASSERT_TRUE(page.identify()) << page.error();
    const std::vector<pagescript::ShownAlbum> albums = page.shownAlbums();
    EXPECT_EQ(albums.size(), static_cast<size_t>(shape_.foundFiles / shape_.kAlbumTracks));
    const int notFound = shape_.droppedFiles - shape_.foundFiles;
    EXPECT_EQ(page.pendingBin().size(), static_cast<size_t>(notFound));
    EXPECT_TRUE(filledOrSilent("Kivoro: Not Found", notFound));
    ASSERT_TRUE(stillAnswering("the identification"));

    std::vector<pagescript::TrackChoice> choices;
    for (const auto& album : albums)
        for (const auto& track : album.tracks)
            if (track.inCollection) choices.push_back({track.trackId, track.trackId, ""});
    EXPECT_EQ(choices.size(), static_cast<size_t>(shape_.foundFiles));
    const auto saved = page.apply(choices);
    ASSERT_TRUE(saved) << page.error();
    for (const auto& report : *saved) EXPECT_EQ(report.error, "") << report.trackId;
    ASSERT_TRUE(stillAnswering("the apply"));

    EXPECT_TRUE(filledOrSilent("Kivoro: Cleaned", shape_.foundFiles));
    probe.stop();
    EXPECT_LT(probe.longestSilence(), kLongestSilence) << probe.answered() << " answers";
    std::printf("longest silence of the main thread: %lld ms (%d answers)\n",
                static_cast<long long>(probe.longestSilence().count()), probe.answered());

    ::kill(program_->pid(), SIGINT);
    EXPECT_EQ(program_->waitForExit(120s), 0) << program_->log();
}

}  // namespace
