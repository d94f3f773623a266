#pragma once
// Recording fakes of what the clean-up controller reaches: the page (sent
// messages, a queue of received ones), the application's services over a
// real database file, a scripted run manager, the analyzer and the apply
// queue.
#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/cleanup_run/cleanup_controller.h"
#include "engine/cleanup_run/cleanup_services.h"
#include "engine/cleanup_run/run_manager.h"
#include "engine/results/music_id_album_result.h"
#include "library/db/sqlite_db.h"
#include "tests/engine/support/engine_home.h"

namespace kvtest {

struct SentMessage {
    std::string message;
    std::string payload;
};

class RecordingPage final : public kvclean::CleanupPage {
public:
    bool sendMessage(const juce::String& message, const juce::String& payload) override;
    bool sendJSONMessage(const juce::String& message, const JSONValue& payload) override;
    bool sendEvent(const juce::String& message) override { return sendMessage(message, {}); }
    bool popMessage(juce::String& message, juce::String& payload) override;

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

class FakeAnalyzer final : public kvclean::LibraryAnalyzer {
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

class FakeApplyQueue final : public kvclean::ApplyQueue {
public:
    explicit FakeApplyQueue(std::atomic<bool>& busy, std::vector<std::string>& requests)
        : busy_(busy), requests_(requests) {}
    bool isBusy() const override { return busy_; }
    void addApplyRequest(const juce::String& payload) override {
        requests_.push_back("apply:" + payload.toStdString());
    }
    void addUndoRequest(const juce::String& payload) override {
        requests_.push_back("undo:" + payload.toStdString());
    }

private:
    std::atomic<bool>& busy_;
    std::vector<std::string>& requests_;
};

class FakeServices final : public kvclean::CleanupServices {
public:
    explicit FakeServices(const std::string& dbPath);

    SQLiteDB* getDatabase() override { return db.get(); }
    int getCurrentPage() override { return page; }
    void setCurrentPage(int code) override { page = code; }
    bool getBoolPreference(const juce::String& key) override;
    juce::String getPreferredLang() override { return "en"; }
    kvclean::ClientIdResult getGNClientIdTag(juce::String& id, juce::String& tag) override;
    kvclean::PlaylistResult addToPlaylist(kvclean::PlaylistKind kind, const juce::String& name,
                                          const juce::StringArray& files) override;
    std::unique_ptr<kvclean::LibraryAnalyzer> createAnalyzer(const juce::String& name) override;
    std::unique_ptr<kvclean::ApplyQueue> createApplyQueue() override;

    // Writes a state-0 row for the file.
    void importFile(const juce::String& file, const juce::String& title, const juce::String& artist,
                    const juce::String& album);

    std::unique_ptr<SQLiteDB> db;
    std::atomic<int> page{306};
    std::map<std::string, bool> prefs;
    kvclean::ClientIdResult clientIds = kvclean::ClientIdResult::ok;
    kvclean::PlaylistResult playlistAnswer = kvclean::PlaylistResult::ok;
    std::vector<std::pair<kvclean::PlaylistKind, juce::StringArray>> playlists;
    std::atomic<int> liveAnalyzers{0};
    FakeAnalyzer* lastAnalyzer = nullptr;
    std::atomic<bool> applyBusy{false};
    std::vector<std::string> applyRequests;
};

// A run manager whose runs deliver the albums given to it; its start can be
// told to block until the run is stopped.
class ScriptedRunManager final : public kvclean::RunManager {
public:
    bool start(CMusicIDList& files, std::uint32_t flags, const juce::String& id,
               const juce::String& tag, const juce::String& language) override;
    bool stop() override;
    bool isRunning() override { return running; }
    int getResultCount() const override;
    const CMusicIDAlbumResult* getResult(int index) const override;
    void clearResults() override;

    // Adds a result as the identification would.
    void deliver(std::unique_ptr<CMusicIDAlbumResult> album);

    std::atomic<bool> running{false};
    std::atomic<bool> blockStart{false};
    std::atomic<bool> failStart{false};  // the library cannot be initialised
    std::atomic<int> starts{0}, stops{0};
    juce::StringArray startedFiles;
    std::uint32_t startedFlags = 0;
    juce::String startedLanguage;

private:
    mutable std::mutex lock_;
    std::condition_variable stopped_;
    bool stopRequested_ = false;
    std::vector<std::unique_ptr<CMusicIDAlbumResult>> results_;
};

// A controller over the fakes in an isolated home, with a real database.
struct ControllerWorld {
    EngineHome home;
    FakeServices services{home.file("CleanupDB")};
    RecordingPage page;
    std::shared_ptr<ScriptedRunManager> run = std::make_shared<ScriptedRunManager>();
    std::unique_ptr<kvclean::KivoroCleanupController> controller =
        std::make_unique<kvclean::KivoroCleanupController>(services, page, run);
};

}  // namespace kvtest
