// The clean-up road in the running program, as a user walks it: KivoroApp
// runs as its own process, docked at the player; the test is the player, the
// user's file manager (a drag onto the program's window) and the page's
// script (through the browser's page console). The library is generated
// music with messy tags; the web service stand-in serves the start page, the
// identification catalogue and the albums' covers.
//
// Drop -> identification -> albums with their confidence -> restart of the
// program with files still waiting -> restore -> apply with covers -> cover
// repair of the album that got none -> undo of one album. The files are
// read back with ffprobe, not with the tag library the player writes with.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/browser/console/console_client.h"
#include "tests/app/e2e/program_with_player.h"
#include "tests/platform/player/media_probe.h"
#include "tests/platform/win/child_process.h"
#include "tests/support/temp_home.h"
#include "tools/kv_page_script/cleanup_page_script.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvtest::e2e::kAccountKey;
using pagescript::ShownAlbum;

// What the catalogue knows of a file: title, artist, album, track, year.
struct RightTags {
    std::string title, artist, album, track, year;
};

int sqliteCount(const std::string& dbPath, const std::string& sql) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}

// The number before a "/" of a track tag ("2/3" -> "2").
std::string trackNumber(const std::string& tag) {
    return tag.substr(0, tag.find('/'));
}

class CleanupRoadInTheProgram : public kvtest::e2e::ProgramWithPlayer {
protected:
    std::string samples() const { return home_.file("samples"); }
    std::string libraryFolder() const override { return samples() + "/player"; }
    std::string musicFolder() const { return libraryFolder() + "/Music"; }
    std::string consolePath() const { return home_.file("run/page-console"); }
    std::string database() const { return userDataFolder() + "/CleanupDB"; }

    // The library comes with the service, which serves its covers.
    void makeLibrary() override {}

    void startService() override {
        ProgramWithPlayer::startService();
        if (HasFatalFailure()) return;
        // The service serves its files at each request, so they may come
        // after its start.
        const std::string www = home_.file("www");
        fs::create_directories(www + "/gcsp/1.0");
        fs::create_directories(www + "/art");
        service_->setFileFolder(www);
        const std::string base = service_->baseUrl();

        ASSERT_EQ(
            kvtest::runChild({KV_SAMPLE_LIBRARY, "--out", samples(), "--art-base", base + "/art"}),
            0);
        for (const auto& entry : fs::directory_iterator(samples() + "/art"))
            fs::copy_file(entry.path(), www + "/art/" + entry.path().filename().string());
        ASSERT_EQ(kvtest::runChild({KV_CATALOGUE_TOOL, "--albums", samples() + "/albums.json",
                                    "--audio", samples(), "--out", www + "/gcsp/1.0/catalogue"}),
                  0);
        readExpected();

        setenv("KV_PLAYER_DIR", libraryFolder().c_str(), 1);
        setenv("KIVORO_GNSDK_SERVICE_URL", (base + "/gcsp/1.0").c_str(), 1);
        setenv("KV_PAGE_CONSOLE", consolePath().c_str(), 1);
    }

    void TearDown() override {
        ProgramWithPlayer::TearDown();
        unsetenv("KV_PLAYER_DIR");
        unsetenv("KIVORO_GNSDK_SERVICE_URL");
        unsetenv("KV_PAGE_CONSOLE");
    }

    // expected.tsv: file (below the samples folder), title, artist, album,
    // track, year.
    void readExpected() {
        std::ifstream in(samples() + "/expected.tsv");
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> cells;
            std::stringstream row(line);
            for (std::string cell; std::getline(row, cell, '\t');) cells.push_back(cell);
            if (cells.size() < 6) continue;
            right_[samples() + "/" + cells[0]] = {cells[1], cells[2], cells[3], cells[4], cells[5]};
        }
        ASSERT_EQ(right_.size(), 10u) << "expected.tsv";
    }

    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& [file, tags] : right_) out.push_back(file);
        return out;
    }

    static std::string title(const ShownAlbum& album) {
        return album.clean.count("album") ? album.clean.at("album") : std::string();
    }
    // The album of the shown ones whose clean title is `wanted`.
    static const ShownAlbum* albumTitled(const std::vector<ShownAlbum>& albums,
                                         const std::string& wanted) {
        for (const ShownAlbum& album : albums)
            if (title(album) == wanted) return &album;
        return nullptr;
    }

    // Ends the program as a keyboard break does; true when it ended cleanly.
    bool endProgram() {
        ::kill(program_->pid(), SIGINT);
        return program_->waitForExit(60s) == 0;
    }

    std::map<std::string, RightTags> right_;
};

TEST_F(CleanupRoadInTheProgram, DropIdentifyRestartRestoreApplyRepairCoversAndUndo) {
    std::map<std::string, std::map<std::string, std::string>> before;
    std::map<std::string, std::string> audio;
    for (const std::string& file : files()) {
        before[file] = kvtest::probeTags(file);
        audio[file] = kvtest::audioDigest(file);
        ASSERT_FALSE(audio[file].empty()) << file;
        ASSERT_EQ(kvtest::embeddedCover(file), "") << "the sample files have no artwork";
    }

    startDocked();
    if (HasFatalFailure()) return;
    {
        xre::console::ConsoleClient console;
        ASSERT_NO_THROW(console.connect(consolePath(), 30s));
        pagescript::CleanupPageScript page(console, 120s);
        ASSERT_TRUE(page.waitForPage("/html/kivoro.html")) << page.error() << program_->log();
        // The import at start-up: an undo record for every file.
        ASSERT_TRUE(kvtest::waitUntil(
            [&] {
                return sqliteCount(database(), "SELECT count(*) FROM track_info WHERE state = 0") >=
                       10;
            },
            60s, idling()))
            << program_->log();

        // The user drags the library's folder onto the clean-up page.
        ASSERT_TRUE(page.navigate("cleanUp")) << page.error();
        const auto taken = page.drop(program_->pid(), {musicFolder()});
        ASSERT_TRUE(taken) << page.error() << program_->log();
        std::vector<std::string> sortedTaken = *taken;
        std::sort(sortedTaken.begin(), sortedTaken.end());
        EXPECT_EQ(sortedTaken, files()) << "every file of the folder, once";

        ASSERT_TRUE(page.identify()) << page.error() << program_->log();
        const std::vector<ShownAlbum> albums = page.shownAlbums();
        ASSERT_EQ(albums.size(), 3u) << program_->log();
        std::set<std::string> placed;
        for (const ShownAlbum& album : albums) {
            SCOPED_TRACE(title(album));
            // Every file of the library was found by its audio: "sure".
            EXPECT_EQ(album.bin, "sureResults");
            EXPECT_EQ(album.confidence, 100);
            for (const auto& track : album.tracks) {
                if (!track.inCollection) continue;
                ASSERT_TRUE(right_.count(track.trackId)) << track.trackId;
                EXPECT_EQ(album.clean.at("album"), right_[track.trackId].album);
                EXPECT_EQ(track.clean.at("trackTitle"), right_[track.trackId].title);
                placed.insert(track.trackId);
            }
        }
        EXPECT_EQ(placed.size() + page.pendingBin().size(), 10u);

        // Two files dropped again wait in the processing bin when the
        // program ends.
        const std::vector<std::string> waiting{files()[0], files()[1]};
        ASSERT_TRUE(page.drop(program_->pid(), waiting)) << page.error();
    }
    ASSERT_TRUE(endProgram()) << program_->log();

    // The next start: the user enters the account key on the page and asks
    // for cleaned files to be marked in their comment; the program logs in
    // and brings back what was left.
    ASSERT_TRUE(program_->start({"-d", "--no-update", "--no-itunes"}, home_.file("stdout2.txt")));
    xre::console::ConsoleClient console;
    ASSERT_NO_THROW(console.connect(consolePath(), 30s));
    pagescript::CleanupPageScript page(console, 120s);
    ASSERT_TRUE(page.waitForPage("/html/kivoro.html")) << page.error() << program_->log();
    ASSERT_TRUE(page.navigate("cleanUp")) << page.error();
    ASSERT_TRUE(page.setPreferences({{"serialNumber", kAccountKey}, {"tagComments", "1"}}))
        << page.error();
    ASSERT_TRUE(kvtest::waitUntil(
        [&] { return page.shownAlbums().size() == 3 && page.processingBin().size() == 2; }, 60s,
        idling()))
        << program_->log();
    const std::vector<ShownAlbum> albums = page.shownAlbums();
    for (const ShownAlbum& album : albums) EXPECT_EQ(album.confidence, 100);

    // Apply every album with the cover the page's cover search finds for it;
    // the user picks none for "Winter Pieces".
    const auto covers = pagescript::albumCovers(kvtest::readFile(samples() + "/albums.json"));
    ASSERT_EQ(covers.size(), 3u);
    const ShownAlbum* winter = albumTitled(albums, "Winter Pieces");
    const ShownAlbum* night = albumTitled(albums, "Night Drives, Vol. 2");
    ASSERT_TRUE(winter && night);
    std::vector<pagescript::TrackChoice> choices;
    for (const ShownAlbum& album : albums)
        for (const auto& track : album.tracks)
            if (track.inCollection)
                choices.push_back({track.trackId, track.trackId,
                                   &album == winter ? std::string() : covers.at(title(album))});
    const auto saved = page.apply(choices);
    ASSERT_TRUE(saved) << page.error() << program_->log();
    for (const auto& report : *saved) EXPECT_EQ(report.error, "") << report.trackId;

    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.fileName);
        auto tags = kvtest::probeTags(choice.fileName);
        const RightTags& right = right_[choice.fileName];
        EXPECT_EQ(tags.at("title"), right.title);
        EXPECT_EQ(tags.at("album"), right.album);
        EXPECT_EQ(tags.at("artist"), right.artist);
        EXPECT_EQ(trackNumber(tags.at("track")), right.track);
        EXPECT_NE(tags["comment"].find("Cleaned by Kivoro!"), std::string::npos)
            << "the comment mark";
        EXPECT_EQ(kvtest::embeddedCover(choice.fileName).empty(), choice.coverArt.empty());
        EXPECT_EQ(kvtest::audioDigest(choice.fileName), audio[choice.fileName]);
    }
    EXPECT_EQ(sqliteCount(database(), "SELECT count(*) FROM track_info WHERE state = 1"),
              static_cast<int>(choices.size()));
    // The player writes its library file once its writes pause.
    EXPECT_TRUE(kvtest::waitUntil(
        [&] {
            return kvtest::readFile(libraryFolder() + "/iTunes Music Library.xml")
                       .find("Kivoro: Cleaned") != std::string::npos;
        },
        10s, idling()))
        << "the applied tracks are filed in the cleaned playlist";
    EXPECT_TRUE(page.shownAlbums().empty()) << "applied albums leave the page";

    // The cover repair finds the album without art and takes the cover the
    // user picks.
    const auto missing = page.albumsMissingCoverArt();
    ASSERT_TRUE(missing) << page.error() << program_->log();
    const auto lacking = std::find_if(missing->begin(), missing->end(), [](const auto& album) {
        return album.album == "Winter Pieces";
    });
    ASSERT_NE(lacking, missing->end());
    const auto repaired = page.repairCoverArt({{lacking->albumId, lacking->album, lacking->artist,
                                                lacking->artist, covers.at("Winter Pieces")}},
                                              lacking->trackIds);
    ASSERT_TRUE(repaired) << page.error() << program_->log();
    for (const auto& report : *repaired) EXPECT_EQ(report.error, "") << report.trackId;
    for (const auto& track : winter->tracks)
        if (track.inCollection)
            EXPECT_NE(kvtest::embeddedCover(track.trackId), "") << track.trackId;

    // Undo one album: its files hold the user's own values again.
    std::vector<std::string> undone;
    for (const auto& track : night->tracks)
        if (track.inCollection) undone.push_back(track.trackId);
    const auto reports = page.undo(undone);
    ASSERT_TRUE(reports) << page.error() << program_->log();
    for (const auto& report : *reports) EXPECT_EQ(report.error, "") << report.trackId;
    for (const std::string& file : undone) {
        SCOPED_TRACE(file);
        auto now = kvtest::probeTags(file);
        for (const char* key : {"title", "artist", "album", "track", "date", "genre", "comment"})
            EXPECT_EQ(now[key], before[file][key]) << key;
    }
    for (const std::string& file : files())
        EXPECT_EQ(kvtest::audioDigest(file), audio[file]) << file << ": audio untouched";

    EXPECT_TRUE(endProgram()) << program_->log();
}

}  // namespace
