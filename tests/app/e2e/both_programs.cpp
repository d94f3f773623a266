/*
 * Test fixture that runs the program and the player program as two processes, then compares what
 * each side holds. startBoth, then connectPage, gets the program, the player, the docked window
 * and the console page ready in that order, and finally waits for the start-up import. Afterwards
 * the test can check the state: the program's SQLite database, the player's store, a test-owned
 * opening of the player's library, and its library file. Each playlist reader turns raw playlists
 * into sorted folder paths through userPlaylists, and both disagreement checks share
 * disagreementsWith. Every end path (waitForBoth, quitBoth, TearDown) resets the page before the
 * console it was built on.
 */
#include "tests/app/e2e/both_programs.h"

#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/player/stand_in_player.h"
#include "platform/player/store/library_store.h"
#include "tests/library/db/raw_sqlite.h"
#include "tests/platform/player/media_probe.h"
#include "tests/support/temp_home.h"

namespace kvtest::e2e {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kv::player;

// Both lines are matched as substrings of the program's log, which keeps every start's lines.
// startBoth waits until a line's count reaches the number of starts so far, so each start waits
// for its own line.
const char* const kInitialised = "CKivoroApp::initialise: initialization complete";
const char* const kPlayerHello = "CKivoroApp::handlePlayerHello: player iTunes connected";
// Written at the end of every library import of the program, whether the
// player is connected or not.
const char* const kImportEnded =
    "KivoroControllerAlbumArt::_filterInternalCoverArt: double-checking";

// Each search starts one character after the last match, so overlapping matches count separately:
// "aaa" holds "aa" twice.
int countOf(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// An absent tag reads as an empty string, so the comparisons below treat a missing tag and an
// empty one alike.
std::string tag(const Tags& tags, const char* key) {
    const auto found = tags.find(key);
    return found == tags.end() ? std::string() : found->second;
}

// The number before a "/" of a tag ("5/12" -> 5), 0 when there is none.
int leadingNumber(const std::string& text) {
    // atoi stops at the first non-digit, so "5/12" gives 5, a date "2003-05-01" gives 2003, and ""
    // or "x" gives 0.
    return std::atoi(text.c_str());
}

// The application object of a player opening, and its library's tracks.
ComPtr<IITTrackCollection> libraryTracks(StandInPlayer& player) {
    // Any failure on the way returns an empty collection. If the library playlist is missing,
    // get_Tracks is never called.
    void* raw = nullptr;
    ComPtr<IITTrackCollection> tracks;
    if (failed(player.createInstance(kCLSID_iTunesApp, nullptr, IiTunes::kIid, &raw)))
        return tracks;
    const auto app = ComPtr<IiTunes>::adopt(static_cast<IiTunes*>(raw));
    ComPtr<IITPlaylist> library;
    if (failed(app->get_LibraryPlaylist(library.put())) || !library) return tracks;
    library->get_Tracks(tracks.put());
    return tracks;
}

// The playlists and folders of a library, with the files of their items.
PlayerPlaylists userPlaylists(const std::vector<StoredPlaylist>& playlists,
                              const std::function<std::string(std::int32_t)>& fileOf) {
    // Lookup by persistent id for the parent walk. Should two playlists share an id, the later one
    // wins.
    std::map<std::uint64_t, const StoredPlaylist*> byId;
    for (const StoredPlaylist& playlist : playlists) byId[playlist.persistentId] = &playlist;
    PlayerPlaylists out;
    for (const StoredPlaylist& playlist : playlists) {
        const bool folder = playlist.specialKind == kSpecialKindFolder;
        // The master library and every special playlist other than a folder are left out. Plain
        // playlists and folders stay.
        if (playlist.master || (!folder && playlist.specialKind != kSpecialKindNone)) continue;
        std::string path = playlist.name + (folder ? "/" : "");
        // At most as many parents as there are playlists: a loop ends.
        const StoredPlaylist* at = &playlist;
        // Each step prefixes the parent's name, so a playlist "Live" in folder "Rock" inside
        // folder "Music" becomes "Music/Rock/Live". The step count, capped at the number of
        // playlists, stops a cycle of parents.
        for (size_t up = 0; at->parentPersistentId != 0 && up < playlists.size(); ++up) {
            const auto parent = byId.find(at->parentPersistentId);
            if (parent == byId.end()) {
                // A parent id that names no playlist ends the walk with this placeholder, so the
                // entry still shows up in the result.
                path = "(a folder that is gone)/" + path;
                break;
            }
            at = parent->second;
            path = at->name + "/" + path;
        }
        std::vector<std::string> files;
        for (const std::int32_t item : playlist.items) files.push_back(fileOf(item));
        out.emplace_back(std::move(path), std::move(files));
    }
    // Pairs sort by path first, then by file list, so two playlists of one name both stay, in a
    // fixed order.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// The tags are taken by value, so the caller's map is left as it was.
Tags without(Tags tags, const std::string& key) {
    tags.erase(key);
    return tags;
}

void BothPrograms::SetUp() {
    // The base fixture's in-test player host is dropped once the base setup has finished.
    SampleLibraryProgram::SetUp();
    // The player runs as its own program here, not in the test.
    host_.reset();
}

void BothPrograms::TearDown() {
    // The page holds a reference to *console_, so it must go first; the player program goes before
    // the base teardown.
    page_.reset();
    console_.reset();
    playerProgram_.reset();
    SampleLibraryProgram::TearDown();
}

void BothPrograms::startBoth(bool tagComments) {
    page_.reset();
    console_.reset();
    // The import count is taken before the start, so the wait at the end only accepts an import
    // that ended after it.
    const int ended = importsEnded();
    ++starts_;
    const std::string n = std::to_string(starts_);
    // The number of this start names its own stdout and player log files, so later starts do not
    // overwrite earlier ones.
    ASSERT_TRUE(
        program_->start({"-d", "--no-update", "--no-itunes"}, home_.file("stdout" + n + ".txt")));
    ASSERT_TRUE(
        kvtest::waitUntil([&] { return countOf(program_->log(), kInitialised) >= starts_; }, 60s))
        << program_->log();
    // The player program is started only after the program logged its initialisation. Its hello is
    // then awaited the same way, by count against starts_.
    playerProgram_ =
        std::make_unique<PlayerProgram>(libraryFolder(), home_.file("player" + n + ".txt"));
    ASSERT_TRUE(playerProgram_->started());
    ASSERT_TRUE(
        kvtest::waitUntil([&] { return countOf(program_->log(), kPlayerHello) >= starts_; }, 60s))
        << kvtest::readFile(home_.file("player" + n + ".txt")) << program_->log();
    // Docked at the player, where the user's file manager drops on it.
    ASSERT_TRUE(kvtest::waitUntil(
        [&] {
            return dockedBeside(kPlayerRect) &&
                   programWindow().state == desktop::ShowState::kNormal;
        },
        60s))
        << kvtest::readFile(processDesktopFile()) << program_->log();
    // connectPage asserts; a fatal failure there returns from it only, hence the check before
    // waiting for the import.
    connectPage(tagComments);
    if (HasFatalFailure()) return;
    waitForImportAfter(ended);
}

void BothPrograms::connectPage(bool tagComments) {
    console_ = std::make_unique<xre::console::ConsoleClient>();
    // The console client is created fresh on each connect; the page script below keeps a reference
    // to it.
    ASSERT_NO_THROW(console_->connect(consolePath(), 30s));
    page_ = std::make_unique<pagescript::CleanupPageScript>(*console_, 120s);
    ASSERT_TRUE(page_->waitForStartPage()) << page_->error() << program_->log();
    ASSERT_TRUE(page_->navigate("cleanUp")) << page_->error();
    ASSERT_TRUE(page_->setPreferences(
        {{"serialNumber", kAccountKey}, {"tagComments", tagComments ? "1" : "0"}}))
        << page_->error();
}

std::vector<pagescript::ShownAlbum> BothPrograms::identifyLibrary() {
    // Each file's tags and audio digest are recorded before the drop, so later checks can compare
    // against the untouched files.
    for (const std::string& file : files()) {
        before_[file] = tagsOf(file);
        audio_[file] = kvtest::audioDigest(file);
        EXPECT_FALSE(audio_[file].empty()) << file;
    }
    // EXPECT rather than ASSERT: the steps go on after a failure, and the albums shown are
    // returned even when there are not three.
    const auto taken = page_->drop(program_->pid(), {musicFolder()});
    EXPECT_TRUE(taken) << page_->error() << program_->log();
    EXPECT_TRUE(page_->identify()) << page_->error() << program_->log();
    const std::vector<pagescript::ShownAlbum> albums = page_->shownAlbums();
    EXPECT_EQ(albums.size(), 3u) << program_->log();
    return albums;
}

// HasFailure also sees failures from earlier in the same test, so false can mean an earlier step
// failed.
bool BothPrograms::startAndIdentify(bool tagComments) {
    startBoth(tagComments);
    if (HasFatalFailure()) return false;
    identifyLibrary();
    return !HasFailure();
}

std::vector<pagescript::TrackChoice> BothPrograms::everyShownTrack(
    const std::vector<std::string>& withoutCover) const {
    const auto covers = pagescript::albumCovers(kvtest::readFile(samples() + "/albums.json"));
    std::vector<pagescript::TrackChoice> choices;
    for (const pagescript::ShownAlbum& album : page_->shownAlbums()) {
        const std::string name = title(album);
        // An album gets an empty cover when it is named in withoutCover or has no entry in
        // albums.json.
        const bool bare =
            std::find(withoutCover.begin(), withoutCover.end(), name) != withoutCover.end();
        const auto cover = covers.find(name);
        // choicesOf yields one choice per track of the album, moved into the flat list in page
        // order.
        for (auto& choice :
             choicesOf(album, bare || cover == covers.end() ? std::string() : cover->second))
            choices.push_back(std::move(choice));
    }
    return choices;
}

// The program is signalled first, and the player only if its program object still exists.
void BothPrograms::signalBoth(int signal) {
    ::kill(program_->pid(), signal);
    if (playerProgram_) playerProgram_->signal(signal);
}

BothPrograms::Ends BothPrograms::waitForBoth() {
    Ends ends;
    // The exit code is read before endingSignal, then the player is waited for. The fixture
    // objects are released after both waits.
    ends.program = program_->waitForExit(60s);
    ends.programSignal = program_->endingSignal();
    if (playerProgram_) ends.player = playerProgram_->waitForExit(60s);
    playerProgram_.reset();
    page_.reset();
    console_.reset();
    forgetWindows();
    return ends;
}

bool BothPrograms::quitBoth() {
    // With no player program the code is -1, so quitBoth returns false even when the program exits
    // with 0.
    const int player = playerProgram_ ? playerProgram_->quit() : -1;
    const int program = program_->waitForExit(60s);
    playerProgram_.reset();
    page_.reset();
    console_.reset();
    forgetWindows();
    return player == 0 && program == 0;
}

// Every window on the desktop is removed, not just this fixture's, so later docking checks start
// from an empty desktop.
void BothPrograms::forgetWindows() {
    // The window system takes the windows of programs that ended away,
    // however they ended.
    for (const auto& window : desktop_->windows()) desktop_->removeWindow(window.id);
}

void BothPrograms::startAndSettle() {
    // The unfinished files are read before the start, and the log length is noted, so only lines
    // written by this start count.
    const std::vector<std::string> unfinished = unfinishedFiles();
    const size_t logFrom = program_->log().size();
    startBoth();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(kvtest::waitUntil(
        [&] {
            // Each file needs one of its two messages after logFrom. The trailing space after the
            // name keeps "a.mp3" from matching a line about "a.mp3x".
            const std::string log = program_->log();
            for (const std::string& file : unfinished)
                if (log.find("settleUnfinishedWrites: " + file + " ", logFrom) ==
                        std::string::npos &&
                    log.find(file + " was being written when the program stopped", logFrom) ==
                        std::string::npos)
                    return false;
            return true;
        },
        60s))
        << "the next start did not settle every unfinished write\n"
        << program_->log();
}

std::vector<std::string> BothPrograms::unfinishedFiles() const {
    return fromTheDatabase(
        "select t.Filename from track t join writing_tracks w on w.trackId = t.id order by "
        "t.Filename");
}

std::vector<std::string> BothPrograms::fromTheDatabase(const std::string& sql) const {
    std::vector<std::string> values;
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    // On any failure of open, config or prepare, stmt stays null, so the read loop is skipped and
    // an empty list comes back.
    if (sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        ADD_FAILURE() << "the database cannot be read: " << sqlite3_errmsg(db);
    // Only the first column is read. The loop stops at the first result other than a row.
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        // A NULL column value becomes an empty string.
        values.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    // Both calls are also reached after a failure. sqlite3_finalize and sqlite3_close accept null
    // handles, and close releases a handle that open gave back with an error.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return values;
}

int BothPrograms::importsEnded() const {
    // This counts the marker line, which the program writes at the end of every import.
    return countOf(program_->log(), kImportEnded);
}

void BothPrograms::waitForImportAfter(int ended) {
    // The wait passes once the count rises above the value taken before the start.
    ASSERT_TRUE(kvtest::waitUntil([&] { return importsEnded() > ended; }, 60s))
        << "no library import ended\n"
        << program_->log();
}

std::vector<std::string> BothPrograms::pageMessages(const std::string& name) const {
    std::vector<std::string> payloads;
    // Only reply lines with exactly two fields, a name and a payload, count. Before connectPage,
    // or after the console is reset, the list is empty.
    if (!console_) return payloads;
    for (const auto& line : console_->lines())
        if (line.kind == xre::console::kind::kReply && line.fields.size() == 2 &&
            line.fields[0] == name)
            payloads.push_back(line.fields[1]);
    return payloads;
}

std::vector<std::string> BothPrograms::leftoverCopies() const {
    std::vector<std::string> copies;
    std::error_code ec;
    // The error_code overloads end the walk at the first error instead of throwing, so the copies
    // found before it are still returned.
    for (fs::recursive_directory_iterator it(samples(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string suffix = ".kvwrite";
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            copies.push_back(it->path().string());
    }
    return copies;
}

std::vector<std::string> BothPrograms::libraryDisagreements() const {
    std::string error;
    const auto player = StandInPlayer::open(libraryFolder(), &error);
    // Failing to open the library becomes a single disagreement line, so the caller's empty-list
    // check fails with the reason.
    if (!player) return {"the player's library cannot be read: " + error};
    return disagreementsWith("the player's library", [&](const std::string& file) {
        return player->trackByLocation(file);
    });
}

std::vector<std::string> BothPrograms::libraryFileDisagreements() const {
    LibraryModel library;
    std::string error;
    if (!library.load(libraryFolder(), &error))
        return {"the player's library file cannot be read: " + error};
    return disagreementsWith("the library file",
                             [&](const std::string& file) -> std::optional<StoredTrack> {
                                 const StoredTrack* track = library.trackByLocation(file);
                                 if (track == nullptr) return std::nullopt;
                                 return *track;
                             });
}

std::vector<std::string> BothPrograms::disagreementsWith(
    const std::string& where,
    const std::function<std::optional<StoredTrack>(const std::string&)>& trackOf) const {
    std::vector<std::string> out;
    for (const std::string& file : files()) {
        const auto track = trackOf(file);
        if (!track) {
            out.push_back(file + ": not in " + where);
            continue;
        }
        const Tags tags = tagsOf(file);
        const auto differ = [&](const char* field, const std::string& library,
                                const std::string& inFile) {
            if (library != inFile)
                out.push_back(file + ": " + field + " is \"" + library + "\" in " + where + ", \"" +
                              inFile + "\" in the file");
        };
        // A file without a title shows its file's name, known to be that.
        const std::string title = tag(tags, "title");
        // With no title tag, the expected name is the file's stem: "/m/a/01 Song.mp3" expects "01
        // Song".
        differ("title", track->name.value_or(""),
               title.empty() ? std::filesystem::path(file).stem().string() : title);
        // nameFromFile must be true exactly when the file has no title; each direction gets its
        // own message.
        if (track->nameFromFile != title.empty())
            out.push_back(file + ": the player " + (title.empty() ? "does not know" : "thinks") +
                          " its name is the file's");
        differ("artist", track->artist.value_or(""), tag(tags, "artist"));
        differ("album", track->album.value_or(""), tag(tags, "album"));
        differ("album artist", track->albumArtist.value_or(""), tag(tags, "album_artist"));
        differ("genre", track->genre.value_or(""), tag(tags, "genre"));
        differ("composer", track->composer.value_or(""), tag(tags, "composer"));
        differ("comment", track->comment.value_or(""), tag(tags, "comment"));
        // Numbers are compared as text after leadingNumber, so a missing date, track or disc tag
        // must match a stored 0.
        differ("year", std::to_string(track->year),
               std::to_string(leadingNumber(tag(tags, "date"))));
        differ("track number", std::to_string(track->trackNumber),
               std::to_string(leadingNumber(tag(tags, "track"))));
        differ("disc number", std::to_string(track->discNumber),
               std::to_string(leadingNumber(tag(tags, "disc"))));
    }
    return out;
}

std::string BothPrograms::editInThePlayer(const std::string& file, const PlayerEdit& edit) const {
    std::string error;
    const auto player = StandInPlayer::open(libraryFolder(), &error);
    if (!player) return "the player's library cannot be read: " + error;
    const ComPtr<IITTrackCollection> tracks = libraryTracks(*player);
    std::int32_t count = 0;
    if (!tracks || failed(tracks->get_Count(&count))) return "no library playlist";
    // Collection indices run from 1 to count inclusive.
    for (std::int32_t i = 1; i <= count; ++i) {
        ComPtr<IITTrack> track;
        ComPtr<IITFileOrCDTrack> fileTrack;
        ComText location;
        // Tracks that are not file tracks, or that fail to report a location, are skipped. The
        // match is an exact comparison of the UTF-8 location with the path given.
        if (failed(tracks->get_Item(i, track.put())) ||
            failed(queryInterface(track.get(), &fileTrack)) ||
            failed(fileTrack->get_Location(&location)) || location.toUtf8() != file)
            continue;
        // The edit's own HRESULT decides failure; its code is shown in decimal.
        const HRESULT edited = edit(*fileTrack.get());
        if (failed(edited)) return "the player refused the edit: " + std::to_string(edited);
        // The player writes the track's changes into its file at the next
        // call that changes nothing.
        std::int32_t year = 0;
        const HRESULT written = fileTrack->get_Year(&year);
        if (failed(written)) return "the player did not write the file: " + std::to_string(written);
        // An empty string means the edit and the read-back both succeeded.
        return {};
    }
    return file + " is not in the player's library";
}

PlayerPlaylists BothPrograms::playlistsInTheStore() const {
    std::string error;
    const auto store = LibraryStore::attach(libraryFolder(), &error);
    // If attach succeeds and beginRead fails, the message carries whatever attach left in error.
    if (!store || !store->beginRead()) {
        ADD_FAILURE() << "the player's store cannot be read: " << error;
        return {};
    }
    std::vector<StoredPlaylist> playlists;
    // The callback moves each playlist out and returns true each time.
    store->forEachPlaylist(true, [&](StoredPlaylist& playlist) {
        playlists.push_back(std::move(playlist));
        return true;
    });
    // fileOf reads tracks from the store, so the conversion has to finish before endRead. A track
    // id the store no longer has is listed as "(track N, gone)".
    PlayerPlaylists out = userPlaylists(playlists, [&](std::int32_t id) {
        const auto track = store->track(id);
        return track ? track->location : "(track " + std::to_string(id) + ", gone)";
    });
    // The read is only closed on this path; the early return above never began one.
    store->endRead();
    return out;
}

PlayerPlaylists BothPrograms::playlistsOfThePlayer() const {
    std::string error;
    const auto player = StandInPlayer::open(libraryFolder(), &error);
    if (!player) {
        ADD_FAILURE() << "the player's library cannot be read: " << error;
        return {};
    }
    // Both callbacks resolve ids against the opening they were made from, so the player must stay
    // open while userPlaylists runs.
    return userPlaylists(player->playlists(), [&](std::int32_t id) {
        const auto track = player->track(id);
        return track ? track->location : "(track " + std::to_string(id) + ", gone)";
    });
}

PlayerPlaylists BothPrograms::playlistsInTheLibraryFile() const {
    LibraryModel library;
    std::string error;
    if (!library.load(libraryFolder(), &error)) {
        ADD_FAILURE() << "the player's library file cannot be read: " << error;
        return {};
    }
    return userPlaylists(library.playlists(), [&](std::int32_t id) {
        const StoredTrack* track = library.trackById(id);
        return track ? track->location : "(track " + std::to_string(id) + ", gone)";
    });
}

std::vector<std::string> BothPrograms::appliedOrWritingFiles() const {
    // A file is listed when any of its track_info rows has state 1 or it has any writing_tracks
    // row. The subqueries keep each file to one row.
    return kvtest::RawSqlite(database())
        .column(
            "select t.Filename from track t where exists (select 1 from track_info i where "
            "i.trackId = t.id and i.state = 1) or exists (select 1 from writing_tracks w where "
            "w.trackId = t.id) order by t.Filename");
}

std::string BothPrograms::undoValue(const std::string& file, const std::string& column) const {
    // The column name goes into the SQL as given, while the file name is quoted by sqlText. The
    // query reads the row whose state is 0.
    return kvtest::RawSqlite(database())
        .value("select i." + column +
               " from track t join track_info i on i.trackId = t.id where i.state = 0 and "
               "t.Filename = " +
               kvtest::sqlText(file));
}

}  // namespace kvtest::e2e
