#pragma once
// Recording fakes of what the clean-up controller reaches: the page (sent
// messages, a queue of received ones), the application's services over a
// real database file (no player, no library file), a scripted run manager
// and the analyzer.
#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/browser/drop_filter.h"
#include "engine/cleanup/cleanup_host.h"
#include "engine/cleanup/kivoro_controller_music_id.h"
#include "engine/cleanup/run_manager.h"
#include "engine/results/music_id_album_result.h"
#include "library/db/sqlite_db.h"
#include "library/importer/album_art_request_list.h"
#include "library/importer/importer_host.h"
#include "library/itunes_xml/itunes_tracks.h"
#include "tests/engine/support/engine_home.h"

namespace kvtest {

struct SentMessage {
    std::string message;
    std::string payload;
};

class RecordingPage final {
public:
    bool sendMessage(const juce::String& message, const juce::String& payload);
    bool popMessage(juce::String& message, juce::String& payload);

    // What the page sent the controller, oldest first.
    void receive(const std::string& message, const std::string& payload);
    size_t receivedLeft() const;

    std::vector<SentMessage> sent() const;
    // The payloads of every message with this name.
    std::vector<std::string> payloadsOf(const std::string& message) const;
    int count(const std::string& message) const;
    std::vector<std::string> names() const;
    void clear();

private:
    mutable std::mutex lock_;
    std::vector<SentMessage> sent_;
    std::vector<SentMessage> received_;
};

class FakeAnalyzer final : public LibraryAnalyzer {
public:
    explicit FakeAnalyzer(std::atomic<int>& live) : live_(live) { ++live_; }
    ~FakeAnalyzer() override { --live_; }
    bool start() override { return started = true; }
    AnalyzerCounts counts() const override { return counts_; }
    juce::StringArray dirtyFiles() const override { return dirty; }

    bool started = false;
    AnalyzerCounts counts_;
    juce::StringArray dirty;

private:
    std::atomic<int>& live_;
};

class FakeServices final : public CleanupHost, public ImporterHost {
public:
    FakeServices(const std::string& dbPath, RecordingPage& page);

    // CleanupHost
    CKivoroClientPlayer* GetConnectedPlayer() override { return nullptr; }
    SQLiteDB* getDatabase() override { return db.get(); }
    bool getBoolPreference(const juce::String& key) override;
    juce::String getPreferredLang() override { return "en"; }
    ItunesTracks& itunesTracks() override { return tracks_; }
    int getCurrentPage() override { return page; }
    void setCurrentPage(int code) override { page = code; }
    ImporterHost& importerHost() override { return *this; }
    ClientIdResult getGNClientIdTag(juce::String& id, juce::String& tag) override;
    PlaylistResult addToPlaylist(PlaylistKind kind, const juce::String& name,
                                 const juce::StringArray& files) override;
    std::unique_ptr<LibraryAnalyzer> createAnalyzer(const juce::String& name) override;
    bool isAllowedDropFile(const juce::String& path) override {
        while (holdDrops) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return dropFilter_.hasAllowedExtension(path.toStdString());
    }
    // While set, a drop waits at the first file it finds in a dropped folder
    // (the drop thread keeps running); a dropped file is taken unasked.
    std::atomic<bool> holdDrops{false};
    bool hasBridge() override { return true; }
    bool sendMessage(const juce::String& message, const juce::String& payload) override {
        return page_.sendMessage(message, payload);
    }
    bool sendEvent(const juce::String& name) override { return page_.sendMessage(name, {}); }
    bool popMessage(juce::String& message, juce::String& payload) override {
        return page_.popMessage(message, payload);
    }

    // ImporterHost. The last import time is the one set here (0: none), also
    // after a drop has re-imported the library.
    std::int64_t getLastImportTime() override { return lastImport; }
    void setLastImportTime(std::int64_t) override {}
    void notifyApplication(int) override {}
    AlbumArtRequestList& albumArtRequests() override { return albumArt_; }

    // Writes a state-0 row for the file.
    void importFile(const juce::String& file, const juce::String& title, const juce::String& artist,
                    const juce::String& album);

    std::unique_ptr<SQLiteDB> db;
    std::atomic<int> page{306};
    std::atomic<std::int64_t> lastImport{0};
    std::map<std::string, bool> prefs;
    ClientIdResult clientIds = ClientIdResult::ok;
    PlaylistResult playlistAnswer = PlaylistResult::ok;
    // The fills begun.
    std::atomic<int> playlistCalls{0};
    // While set, a fill waits until releasePlaylistFill (a minute at most).
    std::atomic<bool> holdPlaylistFill{false};
    void releasePlaylistFill();
    // While set, a fill lasts until its thread is asked to stop (the
    // program closing; a minute at most).
    std::atomic<bool> fillUntilClosing{false};
    // The playlists filled so far (any thread).
    std::vector<std::pair<PlaylistKind, juce::StringArray>> playlists() const;
    std::atomic<int> liveAnalyzers{0};
    FakeAnalyzer* lastAnalyzer = nullptr;

private:
    RecordingPage& page_;
    ItunesTracks tracks_;
    kvbrowser::DropFilter dropFilter_;  // the program's own extensions
    mutable std::mutex playlistLock_;
    std::vector<std::pair<PlaylistKind, juce::StringArray>> playlists_;  // guarded
    std::condition_variable fillReleased_;
    bool fillReleaseGiven_ = false;  // guarded by playlistLock_
    AlbumArtRequestList albumArt_;
};

// A run manager whose runs deliver the albums given to it; its start can be
// told to block until the run is stopped.
class ScriptedRunManager final : public RunManager {
public:
    bool start(CMusicIDList& files, std::uint32_t flags, const juce::String& id,
               const juce::String& tag, const juce::String& language) override;
    bool stop() override;
    bool isRunning() override { return running; }
    int getResultCount() const override;
    const CMusicIDAlbumResult* getResult(int index) const override;
    void clearResults() override;
    bool lastRunFailed() const override { return startFailed_ || failRun; }

    // Adds a result as the identification would.
    void deliver(std::unique_ptr<CMusicIDAlbumResult> album);

    std::atomic<bool> running{false};
    std::atomic<bool> blockStart{false};
    std::atomic<bool> failStart{false};  // the library cannot be initialised
    std::atomic<bool> failRun{false};    // the library ends the run with an error
    // A stop waits until releaseStop (a minute at most), as a run that
    // takes long to leave the file it reads.
    std::atomic<bool> holdStop{false};
    void releaseStop();
    // A start waits at its very beginning, before it counts or touches the
    // run, until releaseStartEntry: an init worker that has not yet reached
    // the library's start.
    std::atomic<bool> holdStartEntry{false};
    void releaseStartEntry();
    std::atomic<int> starts{0}, stops{0};
    // Starts that reached the entry, and starts that have returned.
    std::atomic<int> startsEntered{0}, startsReturned{0};
    juce::StringArray startedFiles;
    std::uint32_t startedFlags = 0;
    juce::String startedLanguage;

private:
    bool startRun(CMusicIDList& files, std::uint32_t flags, const juce::String& id,
                  const juce::String& tag, const juce::String& language);

    mutable std::mutex lock_;
    std::condition_variable stopped_;
    bool stopRequested_ = false;
    std::atomic<bool> startFailed_{false};
    bool stopReleased_ = false;
    bool startEntryReleased_ = false;
    std::vector<std::unique_ptr<CMusicIDAlbumResult>> results_;
};

// A controller over the fakes in an isolated home, with a real database.
struct ControllerWorld {
    EngineHome home;
    RecordingPage page;
    FakeServices services{home.file("CleanupDB"), page};
    std::shared_ptr<ScriptedRunManager> run = std::make_shared<ScriptedRunManager>();
    std::unique_ptr<KivoroControllerMusicID> controller =
        std::make_unique<KivoroControllerMusicID>(services, run);
};

}  // namespace kvtest
