/*
 * Stands in for the services, page and run manager that the clean-up controller reaches, with each
 * answer recorded or set by the test. RecordingPage keeps two lists under one mutex: the messages
 * the controller sent, and a queue that the test fills with receive and the controller drains with
 * popMessage. FakeServices answers from fields the test sets, and its playlist fill can be held
 * until the thread is asked to exit or until releasePlaylistFill. ScriptedRunManager's start can
 * wait at entry and its run can block until stop, with every wakeup sent through one condition
 * variable under lock_. Albums given to deliver are handed back by index through getResult.
 */
#include "tests/engine/cleanup/cleanup_fakes.h"

#include "app/json/json_value.h"
#include "engine/musicid/music_id_list.h"

namespace kvtest {

bool RecordingPage::sendMessage(const juce::String& message, const juce::String& payload) {
    const std::lock_guard<std::mutex> hold(lock_);
    sent_.push_back({message.toStdString(), payload.toStdString()});
    return true;
}

// Hands out the oldest queued message first by erasing the vector's front; on an empty queue it
// returns false and leaves both outputs untouched.
bool RecordingPage::popMessage(juce::String& message, juce::String& payload) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (received_.empty()) return false;
    message = received_.front().message;
    payload = received_.front().payload;
    received_.erase(received_.begin());
    return true;
}

void RecordingPage::receive(const std::string& message, const std::string& payload) {
    const std::lock_guard<std::mutex> hold(lock_);
    received_.push_back({message, payload});
}

size_t RecordingPage::receivedLeft() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return received_.size();
}

std::vector<SentMessage> RecordingPage::sent() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return sent_;
}

// Filters a copy taken from sent(), so the lock is not held while matching, and keeps the order in
// which the messages were sent.
std::vector<std::string> RecordingPage::payloadsOf(const std::string& message) const {
    std::vector<std::string> out;
    for (const auto& m : sent())
        if (m.message == message) out.push_back(m.payload);
    return out;
}

int RecordingPage::count(const std::string& message) const {
    return static_cast<int>(payloadsOf(message).size());
}

std::vector<std::string> RecordingPage::names() const {
    std::vector<std::string> out;
    for (const auto& m : sent()) out.push_back(m.message);
    return out;
}

// Empties only the sent list; messages still queued for popMessage stay.
void RecordingPage::clear() {
    const std::lock_guard<std::mutex> hold(lock_);
    sent_.clear();
}

FakeServices::FakeServices(const std::string& dbPath, RecordingPage& page)
    : db(std::make_unique<SQLiteDB>(juce::String(dbPath))),
      page_(page),
      tracks_(
          ItunesTracks::Environment{[] { return juce::String(); }, nullptr,
                                    [] { return static_cast<CKivoroClientPlayer*>(nullptr); }}) {
    dropFilter_.loadAllowedExtensions("");
}

// A key that was never set reads as false.
bool FakeServices::getBoolPreference(const juce::String& key) {
    auto it = prefs.find(key.toStdString());
    return it != prefs.end() && it->second;
}

// Fills id and tag only when clientIds is ok; any other result leaves them as the caller passed
// them.
ClientIdResult FakeServices::getGNClientIdTag(juce::String& id, juce::String& tag) {
    if (clientIds == ClientIdResult::ok) {
        id = "client-1";
        tag = "tag-1";
    }
    return clientIds;
}

PlaylistResult FakeServices::addToPlaylist(PlaylistKind kind, const juce::String&,
                                           const juce::StringArray& files) {
    ++playlistCalls;
    // Sleeps at most 12000 × 5 ms, which is 60 s, and ends early once fillUntilClosing is cleared
    // or the calling JUCE thread is told to exit.
    for (int i = 0; i < 12000 && fillUntilClosing && !juce::Thread::currentThreadShouldExit(); ++i)
        juce::Thread::sleep(5);
    std::unique_lock<std::mutex> hold(playlistLock_);
    // Waits a minute at most and then records the playlist anyway. fillReleaseGiven_ is never
    // reset, so one release frees every later fill.
    fillReleased_.wait_for(hold, std::chrono::minutes(1),
                           [this] { return !holdPlaylistFill || fillReleaseGiven_; });
    playlists_.emplace_back(kind, files);
    return playlistAnswer;
}

void FakeServices::releasePlaylistFill() {
    {
        const std::lock_guard<std::mutex> hold(playlistLock_);
        // Set under the lock before notifying, so a fill that checks the predicate cannot miss the
        // release.
        fillReleaseGiven_ = true;
    }
    fillReleased_.notify_all();
}

std::vector<std::pair<PlaylistKind, juce::StringArray>> FakeServices::playlists() const {
    const std::lock_guard<std::mutex> hold(playlistLock_);
    return playlists_;
}

std::unique_ptr<LibraryAnalyzer> FakeServices::createAnalyzer(const juce::String&) {
    // FakeAnalyzer adds itself to liveAnalyzers and removes itself on destruction. lastAnalyzer
    // points into the returned object and is valid only while the caller keeps it.
    auto analyzer = std::make_unique<FakeAnalyzer>(liveAnalyzers);
    lastAnalyzer = analyzer.get();
    return analyzer;
}

void FakeServices::importFile(const juce::String& file, const juce::String& title,
                              const juce::String& artist, const juce::String& album) {
    SQLiteDB::Record record;
    record.set("state", "0");
    record.set("TrackTitle", title);
    record.set("TrackArtist", artist);
    record.set("AlbumTitle", album);
    db->writeTrackInfo(file, record);
}

// startsEntered counts before the entry hold and startsReturned after the run, so a gap between
// them shows a start still under way. The entry wait has no timeout.
bool ScriptedRunManager::start(CMusicIDList& files, std::uint32_t flags, const juce::String& id,
                               const juce::String& tag, const juce::String& language) {
    ++startsEntered;
    if (holdStartEntry) {
        std::unique_lock<std::mutex> hold(lock_);
        stopped_.wait(hold, [this] { return startEntryReleased_; });
    }
    const bool started = startRun(files, flags, id, tag, language);
    ++startsReturned;
    return started;
}

bool ScriptedRunManager::startRun(CMusicIDList& files, std::uint32_t flags, const juce::String&,
                                  const juce::String&, const juce::String& language) {
    std::unique_lock<std::mutex> hold(lock_);
    ++starts;
    startedFiles.clear();
    juce::String path;
    for (int i = 0; files.get(i, path); ++i) startedFiles.add(path);
    startedFlags = flags;
    startedLanguage = language;
    // Clears any earlier stop request so it cannot end this run, and copies failStart so
    // lastRunFailed reflects this start.
    stopRequested_ = false;
    startFailed_ = failStart.load();
    if (failStart) return false;
    running = true;
    if (blockStart) {
        // Stands for an identification library that hangs until cancelled.
        stopped_.wait(hold, [this] { return stopRequested_; });
        // Reached only after stop has set stopRequested_, which the wait releases lock_ for.
        running = false;
        return false;
    }
    return true;
}

bool ScriptedRunManager::stop() {
    {
        std::unique_lock<std::mutex> hold(lock_);
        ++stops;
        // Sets the request and wakes a blocked startRun before the optional hold; wait_for gives
        // up lock_ so that run can finish while stop waits for releaseStop.
        stopRequested_ = true;
        stopped_.notify_all();
        if (holdStop)
            stopped_.wait_for(hold, std::chrono::minutes(1), [this] { return stopReleased_; });
        running = false;
    }
    stopped_.notify_all();
    return true;
}

void ScriptedRunManager::releaseStop() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stopReleased_ = true;
    }
    stopped_.notify_all();
}

void ScriptedRunManager::releaseStartEntry() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        startEntryReleased_ = true;
    }
    stopped_.notify_all();
}

int ScriptedRunManager::getResultCount() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(results_.size());
}

const CMusicIDAlbumResult* ScriptedRunManager::getResult(int index) const {
    const std::lock_guard<std::mutex> hold(lock_);
    // Any index outside the results gives nullptr. The album stays owned by results_ until
    // clearResults.
    return index >= 0 && index < static_cast<int>(results_.size()) ? results_[index].get()
                                                                   : nullptr;
}

void ScriptedRunManager::clearResults() {
    const std::lock_guard<std::mutex> hold(lock_);
    results_.clear();
}

void ScriptedRunManager::deliver(std::unique_ptr<CMusicIDAlbumResult> album) {
    const std::lock_guard<std::mutex> hold(lock_);
    results_.push_back(std::move(album));
}

}  // namespace kvtest
