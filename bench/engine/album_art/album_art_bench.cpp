// One album-art repair pass in a large library.
//
// The library holds --tracks tracks (300,000) in albums of 12, imported into
// the track database the way the importer does; the page asks for covers for
// --albums albums (1,000) spread over it, in one "onApplyCoverArt" payload.
// The repair runs on its worker as in the program: it parses the payload,
// looks up each album's files in the database, reads each track by its
// persistent id, writes the cover, and builds a "tracksArtSaved" message per
// track. The asked albums' files exist on disk. The player is an in-memory one (the stand-in player
// saves its whole library file on every change, which would measure the stand-in), and the cover is
// a file already downloaded.
//
// The bare pass does the same work on the same data with nothing around it:
// one prepared statement for the lookups, one map lookup and one write per
// track. Both times and their ratio are printed.
//
// Usage: kv_engine_album_art_bench [--tracks=N] [--albums=N]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/json/json_value.h"
#include "engine/album_art/kivoro_controller_album_art.h"
#include "engine/host/engine_host.h"
#include "library/db/sqlite_db.h"
#include "library/importer/album_art_request_list.h"
#include "library/player/kivoro_client_player.h"
#include "utl/log/syslog.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Seconds since start as a double, from the steady clock.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Album n belongs to artist n / 10, so albums 120 to 129 all belong to Artist 12. The track names
// built in main use track / 12 as the album number.
std::string title(int album) {
    return "Album " + std::to_string(album);
}
std::string artist(int album) {
    return "Artist " + std::to_string(album / 10);
}
// Set in main before any path is built. Each track's file is named by its number alone.
std::string g_musicFolder;
std::string trackPath(int track) {
    return g_musicFolder + "/" + std::to_string(track) + ".mp3";
}

// The library in memory: the track values by persistent id (its low half is
// the track's number) and the covers written.
struct Library {
    // Both vectors are indexed by track number. artwork counts the covers written to each track.
    std::vector<juce::StringPairArray> tracks;
    std::vector<int> artwork;
};

// Only the two persistent-id methods do work, and both reject an id whose low half is outside the
// library. A read returns a copy of the track with AlbumArt set to the number of covers written so
// far. A write adds one cover unless the art path is empty. Release deletes the iterator.
class MemoryIterator final : public CKivoroPlayerIterator {
public:
    explicit MemoryIterator(Library& library) : library_(library) {}
    void Release() override { delete this; }
    int GetCount() override { return static_cast<int>(library_.tracks.size()); }
    int GetIndex() override { return 0; }
    bool GetNextFilename(juce::String&) override { return false; }
    bool GetFilename(juce::String&) override { return false; }
    bool GetNextMediaInfo(juce::StringPairArray&) override { return false; }
    bool GetCurrentMediaInfo(juce::StringPairArray&) override { return false; }
    bool GetNextArtworkInfo(juce::StringPairArray&) override { return false; }
    bool GetMediaInfo(PersistentId id, juce::StringPairArray& record) override {
        if (id.low < 0 || id.low >= GetCount()) return false;
        record = library_.tracks[static_cast<size_t>(id.low)];
        record.set("AlbumArt", juce::String(library_.artwork[static_cast<size_t>(id.low)]));
        return true;
    }
    bool GetMediaInfo(int, juce::StringPairArray&) override { return false; }
    bool GetFilenameAt(int, juce::String&) override { return false; }
    bool SetCurrentMediaInfo(const CMusicIDTrackResult&, const juce::String&, bool) override {
        return false;
    }
    bool SetMediaInfo(PersistentId id, const CMusicIDTrackResult&, const juce::String& art,
                      bool) override {
        if (id.low < 0 || id.low >= GetCount() || art.isEmpty()) return false;
        ++library_.artwork[static_cast<size_t>(id.low)];
        return true;
    }
    bool SetMediaInfo(int, const CMusicIDTrackResult&, const juce::String&, bool) override {
        return false;
    }
    void SetTagComments(bool) override {}
    TrackWriteFailure lastWriteFailure() const override { return TrackWriteFailure::none; }

private:
    Library& library_;
};

// Only CreateLibraryIterator reaches the library: each call returns a new MemoryIterator over it,
// which the caller ends with Release. Playback and playlist calls fail or do nothing.
class MemoryPlayer final : public CKivoroClientPlayer {
public:
    explicit MemoryPlayer(Library& library) : library_(library) {}
    bool isConnected() override { return true; }
    bool isPlaying() override { return false; }
    bool isStopped() override { return true; }
    bool isShuffle() override { return false; }
    bool isRepeatOne() override { return false; }
    bool isRepeatAll() override { return false; }
    bool isMiniPlayer() override { return false; }
    bool Pause() override { return false; }
    bool Stop() override { return false; }
    bool PlayFile(const juce::String&) override { return false; }
    bool Play() override { return false; }
    bool GetCurrentMediaInfo(juce::StringPairArray&) override { return false; }
    bool GetMediaInfo(const juce::String&, juce::StringPairArray&) override { return false; }
    bool SetMediaInfo(const juce::String&, const CMusicIDTrackResult&, const juce::String&,
                      bool) override {
        return false;
    }
    bool SaveArtworkToFile(const juce::String&, juce::String&) override { return false; }
    CKivoroPlayerIterator* CreateCurrentPlaylistIterator() override { return nullptr; }
    CKivoroPlayerIterator* CreateLibraryIterator() override { return new MemoryIterator(library_); }
    juce::String GetLibraryXMLPath() override { return {}; }
    bool GetVersion(int& major, int& minor, int& patch) override {
        major = 8, minor = 2, patch = 0;
        return true;
    }
    bool hasPersistentIdAPI() override { return true; }
    bool CreatePlaylistFolders() override { return false; }
    bool AddToCleanedPlaylist(const juce::String&, const juce::StringArray&) override {
        return false;
    }
    bool AddToNotFoundPlaylist(const juce::String&, const juce::StringArray&) override {
        return false;
    }
    bool AddToDirtyPlaylist(const juce::String&, const juce::StringArray&) override {
        return false;
    }

private:
    Library& library_;
};

// One player is created at construction. GetConnectedPlayer calls AddRef on each call before
// handing it out, and the destructor calls Release once.
class BenchHost final : public EngineHost {
public:
    BenchHost(Library& library, SQLiteDB& db, std::string cover)
        : player_(new MemoryPlayer(library)), db_(db), cover_(std::move(cover)) {}
    ~BenchHost() override { player_->Release(); }

    juce::String findLibraryFile() override { return {}; }
    CKivoroClientPlayer* GetConnectedPlayer() override {
        player_->AddRef();
        return player_;
    }
    void notifyApplication(int) override {}
    bool isShuttingDown() override { return false; }
    int getTrackOrder(const juce::String&) override { return -1; }
    SQLiteDB* getDatabase() override { return &db_; }
    bool getBoolPreference(const juce::String&) override { return false; }
    AlbumArtRequestList& albumArtRequests() override { return albums_; }
    // Maps a path through ids to the id {1, track number}. An unknown path gives a default
    // PersistentId.
    PersistentId getPersistentId(const juce::String& path) override {
        const auto found = ids.find(path.toStdString());
        return found == ids.end() ? PersistentId{} : PersistentId{1, found->second};
    }
    bool sendPageEvent(const juce::String&) override { return true; }
    // Each message counts once, and its size is taken from its JSON text.
    bool sendPageJSON(const juce::String&, const JSONValue& value) override {
        sentBytes += static_cast<size_t>(value.toString().length());
        ++sent;
        return true;
    }
    // Every call reports a message, always onApplyCoverArt with the same payload.
    bool popPageMessage(juce::String& message, juce::String& payload) override {
        message = "onApplyCoverArt";
        payload = payload_;
        return true;
    }
    void answerAlbumsMissingCoverArt(const JSONValue&) override {}
    // No download takes place: every request gets the path of the empty cover file made in main.
    bool downloadCover(const juce::String&, const juce::String&,
                       const std::function<bool(const juce::File&)>&,
                       juce::String& pathOut) override {
        pathOut = juce::String(cover_);
        return true;
    }

    std::unordered_map<std::string, int> ids;  // the track index: path -> persistent id
    juce::String payload_;
    size_t sent = 0, sentBytes = 0;

private:
    CKivoroClientPlayer* player_;
    SQLiteDB& db_;
    std::string cover_;
    AlbumArtRequestList albums_;
};

}  // namespace

// Unknown arguments are ignored. --albums sets the number of album lookups in the payload.
int main(int argc, char** argv) {
    int tracks = 300000, lookups = 1000;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tracks=", 9) == 0) tracks = std::atoi(argv[i] + 9);
        if (std::strncmp(argv[i], "--albums=", 9) == 0) lookups = std::atoi(argv[i] + 9);
    }
    utl::setlogmask(0);
    // The process id in the folder name keeps two runs at the same time apart.
    const fs::path root =
        fs::temp_directory_path() / ("kv-album-art-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    g_musicFolder = (root / "music").string();
    fs::create_directories(g_musicFolder);
    const std::string dbPath = (root / "CleanupDB").string();
    const std::string cover = (root / "cover.jpg").string();
    // The cover file is empty, but its path is not, so the iterator's write accepts it.
    std::fclose(std::fopen(cover.c_str(), "wb"));

    Library library;
    SQLiteDB db{juce::String(dbPath)};
    SQLiteDB::RecordList batch;
    // Every track goes into both the in-memory library and the database. Rows are written in
    // batches of 500, and the last partial batch is flushed when i + 1 reaches tracks: 300000
    // tracks make 600 writes.
    for (int i = 0; i < tracks; ++i) {
        juce::StringPairArray record;
        record.set("Filename", juce::String(trackPath(i)));
        record.set("TrackTitle", "Track " + juce::String(i));
        record.set("TrackArtist", juce::String(artist(i / 12)));
        record.set("AlbumTitle", juce::String(title(i / 12)));
        record.set("state", "0");
        library.tracks.push_back(record);
        library.artwork.push_back(0);
        batch.push_back(record);
        if (batch.size() == 500 || i + 1 == tracks) {
            db.writeTrackInfo(batch);
            batch.clear();
        }
    }
    BenchHost host(library, db, cover);
    for (int i = 0; i < tracks; ++i) host.ids[trackPath(i)] = i;

    // Rounds up: 300000 tracks make 25000 albums, and 13 tracks make 2, the second holding one
    // track, which is why the file loop is bounded by tracks.
    const int albumCount = (tracks + 11) / 12;
    std::vector<int> albums;
    juce::String payload = "{\"albums\": [";
    for (int i = 0; i < lookups; ++i) {
        // Multiplying by the prime 7919 spreads the albums over the library. For example, with
        // 25000 albums, i = 4 gives 31676 % 25000 = 6676. An album repeats only when lookups
        // exceeds albumCount, unless albumCount is a multiple of 7919. The long long keeps the
        // product from overflowing for large i.
        const int album = static_cast<int>((static_cast<long long>(i) * 7919) % albumCount);
        albums.push_back(album);
        // The repair writes only tracks whose files are still on disk.
        for (int track = album * 12; track < std::min(tracks, album * 12 + 12); ++track)
            std::fclose(std::fopen(trackPath(track).c_str(), "wb"));
        // Builds one JSON object per album with its id, title and artist. The coverArt URL is
        // never fetched, because downloadCover returns the local file.
        payload += juce::String(i ? ", " : "") + "{\"albumId\": \"" + juce::String(album) +
                   "\", \"album\": \"" + juce::String(title(album)) +
                   "\", \"albumArtist\": \"\", \"artist\": \"" + juce::String(artist(album)) +
                   "\", \"coverArt\": \"http://covers.example/" + juce::String(album) + ".jpg\"}";
    }
    host.payload_ = payload + "]}";

    // The repair, from the page's request to the end of its worker.
    const auto repairStart = Clock::now();
    {
        // The controller lives in its own block, so the time measured includes its destruction
        // after the worker ends. The worker is polled every 1 ms.
        KivoroControllerAlbumArt controller(host);
        controller.ApplicationNotify(KivoroControllerAlbumArt::kApplyCoverArt);
        while (controller.isWorkerRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double repairSeconds = secondsSince(repairStart);
    long repaired = 0;
    // Adds up the covers the repair wrote over all tracks.
    for (int count : library.artwork) repaired += count;

    // The bare pass over the same albums: lookups, reads and writes.
    std::fill(library.artwork.begin(), library.artwork.end(), 0);
    // The artwork counts were cleared just above, so the bare pass starts from the same state as
    // the repair.
    sqlite3* raw = nullptr;
    sqlite3_open(dbPath.c_str(), &raw);
    sqlite3_stmt* stmt = nullptr;
    // The clock starts before prepare, so the bare time includes compiling the statement.
    const auto bareStart = Clock::now();
    sqlite3_prepare_v2(raw,
                       "select track.Filename from track_info, track where track_info.AlbumTitle "
                       "= ? and track_info.TrackArtist = ? and track_info.trackId = track.id",
                       -1, &stmt, nullptr);
    long bare = 0;
    for (int album : albums) {
        const std::string t = title(album), a = artist(album);
        // SQLITE_TRANSIENT makes SQLite copy both strings when binding.
        sqlite3_bind_text(stmt, 1, t.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, a.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto id =
                host.ids.find(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
            // A track is counted only while its count is 0, so an album that appears twice in the
            // list is not written twice. Unlike the repair, this pass does not check that the
            // files exist.
            if (id != host.ids.end() && library.artwork[static_cast<size_t>(id->second)] == 0) {
                ++library.artwork[static_cast<size_t>(id->second)];
                ++bare;
            }
        }
        // Reset lets the same statement be bound again for the next album.
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    const double bareSeconds = secondsSince(bareStart);
    sqlite3_close(raw);

    std::printf("%-44s %10s %10s %10s\n", "pass", "seconds", "tracks", "vs bare");
    // The repair's ratio is its time over the bare time, so 3.00 means three times slower. The
    // bare row is 1.0 by definition.
    std::printf("%-44s %10.3f %10ld %10.2f\n", "album-art repair (worker, one payload)",
                repairSeconds, repaired, repairSeconds / bareSeconds);
    std::printf("%-44s %10.3f %10ld %10.2f\n", "bare lookups, reads and writes", bareSeconds, bare,
                1.0);
    std::printf("tracks %d, albums %d, page messages %zu (%zu bytes)\n", tracks, lookups, host.sent,
                host.sentBytes);
    std::error_code ec;
    // Removes the music folder, the database and the cover. The error_code overload does not throw
    // if removal fails.
    fs::remove_all(root, ec);
    return 0;
}
