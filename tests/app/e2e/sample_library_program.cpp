/*
 * Prepares the sample library for the docked program and reads the results back. startService runs
 * the sample generator, serves its covers and a catalogue built from albums.json, fills right_
 * from expected.tsv and exports the environment that the program inherits when it is spawned
 * later. files() and stateOf then judge the files against right_. startWithPage orders a test's
 * start: docked program, page console, start page, then the import counted in the program's
 * database.
 */
#include "tests/app/e2e/sample_library_program.h"

#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/platform/player/media_probe.h"
#include "tests/platform/player/tag_frames.h"
#include "tests/platform/win/child_process.h"

namespace kvtest::e2e {

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
}  // namespace

int sqliteCount(const std::string& dbPath, const std::string& sql) {
    sqlite3* db = nullptr;
    int count = -1;
    // The database is opened read-only with a 2 s busy timeout, so a database the running program
    // holds locked is waited on rather than failing at once; a failed open or prepare, or a step
    // without a row, leaves -1.
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int(stmt, 0);
        // Both finalize and close accept null, and close also releases the handle that a failed
        // open still allocates.
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}

std::string trackNumber(const std::string& tag) {
    // Without a '/' find gives npos and the whole tag comes back, so "7" stays "7".
    return tag.substr(0, tag.find('/'));
}

Tags tagsOf(const std::string& file) {
    Tags tags = kvtest::probeTags(file);
    for (auto it = tags.begin(); it != tags.end();)
        it = it->second.empty() ? tags.erase(it) : std::next(it);
    const kvtest::TagFrames frames = kvtest::tagFramesOf(file);
    tags["tag kind"] = frames.tag;
    for (const auto& [id, value] : frames.frames)
        if (value.empty()) tags["empty frame " + id] = value;
    return tags;
}

void SampleLibraryProgram::startService() {
    ProgramWithPlayer::startService();
    // An ASSERT in the base returns only from the base's function, so its failure has to be
    // checked here.
    if (HasFatalFailure()) return;
    // The service serves its files at each request, so they may come after
    // its start.
    const std::string www = home_.file("www");
    fs::create_directories(www + "/gcsp/1.0");
    fs::create_directories(www + "/art");
    service_->setFileFolder(www);
    const std::string base = service_->baseUrl();

    ASSERT_EQ(
        kvtest::runChild({KV_SAMPLE_LIBRARY, "--out", samples(), "--art-base", base + "/art"}), 0);
    for (const auto& entry : fs::directory_iterator(samples() + "/art"))
        fs::copy_file(entry.path(), www + "/art/" + entry.path().filename().string());
    buildCatalogue(kvtest::readFile(samples() + "/albums.json"));
    if (HasFatalFailure()) return;
    readExpected();

    // Set after SetUp's unsetenv of KV_PLAYER_DIR and before any start, since the program copies
    // the environment when it is spawned.
    setenv("KV_PLAYER_DIR", libraryFolder().c_str(), 1);
    setenv("KIVORO_GNSDK_SERVICE_URL", (base + "/gcsp/1.0").c_str(), 1);
    setenv("KV_PAGE_CONSOLE", consolePath().c_str(), 1);
}

void SampleLibraryProgram::TearDown() {
    ProgramWithPlayer::TearDown();
    unsetenv("KV_PLAYER_DIR");
    unsetenv("KIVORO_GNSDK_SERVICE_URL");
    unsetenv("KV_PAGE_CONSOLE");
}

void SampleLibraryProgram::buildCatalogue(const std::string& albumsJson) {
    const std::string albums = home_.file("catalogue-albums.json");
    ASSERT_TRUE(kvtest::writeFile(albums, albumsJson));
    // The output lands below www/gcsp/1.0, the folder served at the address that
    // KIVORO_GNSDK_SERVICE_URL names.
    ASSERT_EQ(kvtest::runChild({KV_CATALOGUE_TOOL, "--albums", albums, "--audio", samples(),
                                "--out", home_.file("www/gcsp/1.0/catalogue")}),
              0);
}

void SampleLibraryProgram::readExpected() {
    std::ifstream in(samples() + "/expected.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream row(line);
        for (std::string cell; std::getline(row, cell, '\t');) cells.push_back(cell);
        // Rows with fewer than six tab-separated cells, such as a blank line, are skipped; a row
        // with the cells a.mp3, T, A, Al, 3, 2001 maps samples/a.mp3 to title T, artist A, album
        // Al, track 3, year 2001.
        if (cells.size() < 6) continue;
        right_[samples() + "/" + cells[0]] = {cells[1], cells[2], cells[3], cells[4], cells[5]};
    }
    // Keys are full paths, so a repeated file overwrites its row and this count of ten catches it.
    ASSERT_EQ(right_.size(), 10u) << "expected.tsv";
}

std::vector<std::string> SampleLibraryProgram::files() const {
    std::vector<std::string> out;
    // right_ is a std::map, so the paths come out in sorted order.
    for (const auto& [file, tags] : right_) out.push_back(file);
    return out;
}

std::string SampleLibraryProgram::title(const pagescript::ShownAlbum& album) {
    return album.clean.count("album") ? album.clean.at("album") : std::string();
}

const pagescript::ShownAlbum* SampleLibraryProgram::albumTitled(
    const std::vector<pagescript::ShownAlbum>& albums, const std::string& wanted) {
    for (const pagescript::ShownAlbum& album : albums)
        if (title(album) == wanted) return &album;
    return nullptr;
}

std::vector<pagescript::TrackChoice> SampleLibraryProgram::choicesOf(
    const pagescript::ShownAlbum& album, const std::string& cover) {
    std::vector<pagescript::TrackChoice> choices;
    for (const auto& track : album.tracks)
        if (track.inCollection) choices.push_back({track.trackId, track.trackId, cover});
    return choices;
}

FileState SampleLibraryProgram::stateOf(const std::string& file, const Tags& before) const {
    const Tags now = tagsOf(file);
    if (now == before) return FileState::untouched;
    const auto right = right_.find(file);
    // A changed file that the catalogue does not know can only count as partly applied.
    if (right == right_.end()) return FileState::partly;
    const auto is = [&now](const char* key, const std::string& value) {
        const auto found = now.find(key);
        return found != now.end() && found->second == value;
    };
    const auto found = now.find("track");
    // The year is not compared, and the track matches on its number alone, so a tag "3/12" equals
    // an expected "3".
    const bool full = is("title", right->second.title) && is("album", right->second.album) &&
                      is("artist", right->second.artist) && found != now.end() &&
                      trackNumber(found->second) == right->second.track && now.count("comment") &&
                      now.at("comment").find("Cleaned by Kivoro!") != std::string::npos;
    return full ? FileState::applied : FileState::partly;
}

void SampleLibraryProgram::waitForImport() {
    ASSERT_TRUE(kvtest::waitUntil(
        [&] {
            // Ten is the number of sample files that readExpected requires; idling keeps the
            // player's message loop running between checks.
            return sqliteCount(database(), "SELECT count(*) FROM track_info WHERE state = 0") >= 10;
        },
        std::chrono::seconds(60), idling()))
        << program_->log();
}

void SampleLibraryProgram::startWithPage(xre::console::ConsoleClient& console,
                                         pagescript::CleanupPageScript& page) {
    startDocked();
    // startDocked's ASSERTs return only from startDocked, so a failure there must stop this
    // function too.
    if (HasFatalFailure()) return;
    ASSERT_NO_THROW(console.connect(consolePath(), std::chrono::seconds(30)));
    ASSERT_TRUE(page.waitForStartPage()) << page.error() << program_->log();
    waitForImport();
}

bool SampleLibraryProgram::endProgram() {
    ::kill(program_->pid(), SIGINT);
    // False on a nonzero exit code, on an end by signal, or on a kill after the 60 s limit.
    return program_->waitForExit(60s) == 0;
}

}  // namespace kvtest::e2e
