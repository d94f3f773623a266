#pragma once
// A user's world for the clean-up tests: the stand-in player with a library
// of generated MP3 and M4A files carrying other programs' tags, the track
// database imported from it, the library-file index, a cover-art server and
// a host that records every page message.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/browser/drop_filter.h"
#include "app/utils/http_fetcher.h"
#include "engine/cleanup/cleanup_host.h"
#include "engine/cleanup/kivoro_controller_music_id.h"
#include "library/db/sqlite_db.h"
#include "library/importer/importer_host.h"
#include "library/itunes_xml/itunes_tracks.h"
#include "tests/library/player/player_test_support.h"

namespace kvtest {

// Serves cover images by address; anything else fails.
class CoverServer : public kvapp::HttpFetcher {
public:
    int get(const std::string& address, const std::string& destPath, std::string* error) override;
    // Answered with success and these bytes, whatever they are.
    std::map<std::string, std::string> images;
    // Transfers cut off after these bytes were written.
    std::map<std::string, std::string> cutOff;
    std::atomic<int> requests{0};
};

struct PageMessage {
    std::string message;
    std::string payload;
};

class CleanupWorld : public CleanupHost, public ImporterHost {
public:
    explicit CleanupWorld(const std::string& playerVersion);
    ~CleanupWorld() override;

    // A file of the user's with tags that another program wrote, added to
    // the player with the same values. format: "mp3" (with an ID3v2 tag of
    // `id3v2Version` and an ID3v1 tag) or "m4a"; a value empty or 0 is not
    // in the file.
    struct UserTrack {
        std::string name, format, title, artist, album;
        int trackNumber = 0;
        std::string genre;
        int year = 0;
        std::string albumArtist;
        int trackCount = 0, discNumber = 0, discCount = 0;
        int id3v2Version = 4;
    };
    std::string addUserFile(const UserTrack& track);
    // Imports the library into the database (the undo records).
    void import();
    // The library-file index; `withFile` false gives one without a library
    // file, so no track has a position or a persistent id.
    void makeIndex(bool withFile = true);

    // CleanupHost
    CKivoroClientPlayer* GetConnectedPlayer() override;
    SQLiteDB* getDatabase() override { return db.get(); }
    bool getBoolPreference(const juce::String& key) override;
    ItunesTracks& itunesTracks() override { return *index; }
    bool hasBridge() override { return true; }
    bool sendMessage(const juce::String& message, const juce::String& payload) override;
    bool sendEvent(const juce::String& name) override { return sendMessage(name, {}); }
    bool popMessage(juce::String& message, juce::String& payload) override;
    int getCurrentPage() override { return currentPage; }
    void setCurrentPage(int code) override { currentPage = code; }
    juce::String getPreferredLang() override { return "en"; }
    ClientIdResult getGNClientIdTag(juce::String&, juce::String&) override {
        return ClientIdResult::noServiceClient;
    }
    PlaylistResult addToPlaylist(PlaylistKind, const juce::String&,
                                 const juce::StringArray&) override {
        return PlaylistResult::noPlayer;
    }
    std::unique_ptr<LibraryAnalyzer> createAnalyzer(const juce::String&) override {
        return nullptr;
    }
    ImporterHost& importerHost() override { return *this; }
    bool isAllowedDropFile(const juce::String& path) override {
        return dropFilter.hasAllowedExtension(path.toStdString());
    }
    // Page script sends a message (queued for popMessage).
    void receive(const std::string& message, const std::string& payload);

    // ImporterHost
    std::int64_t getLastImportTime() override { return lastImport; }
    void setLastImportTime(std::int64_t timeMs) override { lastImport = timeMs; }
    void notifyApplication(int) override {}
    AlbumArtRequestList& albumArtRequests() override { return albumArt; }

    std::vector<PageMessage> messages(const std::string& name);
    std::vector<PageMessage> allMessages();
    void clearMessages();

    PlayerHome home;
    std::unique_ptr<SQLiteDB> db;
    std::unique_ptr<ItunesTracks> index;
    CoverServer covers;
    std::map<std::string, bool> preferences;
    std::atomic<bool> playerConnected{true};
    std::atomic<int> currentPage{306};
    std::atomic<int> pops{0};
    // Called (on the sending thread) with every page message.
    std::function<void(const PageMessage&)> onSend;
    // When set, every player handed out is this one over the real one.
    std::function<CKivoroClientPlayer*(CKivoroClientPlayer* real)> wrapPlayer;
    std::atomic<std::int64_t> lastImport{0};
    AlbumArtRequestList albumArt;
    // The window's filter with the program's own extensions.
    kvbrowser::DropFilter dropFilter;

private:
    std::mutex lock_;
    std::vector<PageMessage> sent_;
    std::vector<PageMessage> received_;
};

// Waits until the worker is idle; false after 120 s.
bool waitIdle(const MusicIDApplyWorker& worker);

// How the worker reaches the tracks: the player's version and whether the
// library file gives positions and persistent ids.
struct Reach {
    const char* name;
    const char* version;
    bool indexed;
};
extern const Reach kReaches[3];
// The test name of a reach ("persistent_ids", ...).
std::string reachName(const Reach& reach);

// An identified album of these files, of level 2: its title and artist
// (the tracks' artist and album artist), genre "Jazz", year "1959"; track i
// is titled titleOf(i) and numbered i + 1, with `composer` when given.
std::unique_ptr<CMusicIDAlbumResult> identifiedAlbum(
    const std::vector<std::string>& files, const std::string& title, const std::string& artist,
    const std::function<std::string(size_t)>& titleOf, const std::string& composer = "");

// The page's "onApply" or "onUndo" payload for these files.
std::string tracksPayload(const std::vector<std::string>& paths, const std::string& cover);
bool hasError(const PageMessage& m);
// The error name of a report; empty without one.
std::string errorOf(const PageMessage& m);
// The report that names `path`, or null.
const PageMessage* reportFor(const std::vector<PageMessage>& reports, const std::string& path);

}  // namespace kvtest
