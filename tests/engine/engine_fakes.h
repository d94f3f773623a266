/*
 * Stands in for the engine's host in tests. Outgoing page messages, notification codes and
 * cover-art answers are recorded under one mutex, and the test feeds page messages in through
 * fromPage for the engine to take with popPageMessage. Each notification is recorded and then
 * passed to the dispatch hook. Preferences read as false until set. Track order and persistent IDs
 * come from a track index that is built on first use over findLibraryFile and a new player
 * connection. Public fields let a test switch the player off, signal shutdown, swap the database
 * or intercept stop checks while the engine runs.
 */
#pragma once
// A recording EngineHost over the stand-in player: the page's inbox and
// what was sent to it, the answer to "getAlbumsMissingCoverArt", the
// notifications (handed on to the controllers under test, as the main
// window does), preferences, a database, the album list and a track index
// over the player's library file. Cover downloads go through the real
// downloader into this test's home.
#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/json/json_value.h"
#include "app/utils/kivoro_utils.h"
#include "engine/host/engine_host.h"
#include "library/db/sqlite_db.h"
#include "library/importer/album_art_request_list.h"
#include "library/itunes_xml/itunes_tracks.h"
#include "tests/library/player/player_test_support.h"

namespace kvtest {

struct SentMessage {
    std::string message;
    std::string payload;
};

class FakeEngineHost : public EngineHost {
public:
    explicit FakeEngineHost(PlayerHome& home) : home_(home) {}

    juce::String findLibraryFile() override {
        std::lock_guard<std::mutex> guard(lock_);
        return libraryFile.isNotEmpty() ? libraryFile
                                        : juce::String(home_.player().libraryXmlPath());
    }
    CKivoroClientPlayer* GetConnectedPlayer() override {
        // Each call asks the home for a new connection. With playerConnected off, the engine sees
        // no player at all.
        return playerConnected ? home_.connect().release() : nullptr;
    }
    void notifyApplication(int code) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            codes_.push_back(code);
        }
        // The hook runs after the lock is released, so a controller it dispatches to can call back
        // into this host, for example to send page messages, without blocking on lock_.
        if (dispatch) dispatch(code);
    }
    bool isShuttingDown() override {
        // The hook runs before shuttingDown is read, so a hook that sets shuttingDown makes this
        // same call report true.
        if (onStopCheck) onStopCheck();
        return shuttingDown;
    }
    int getTrackOrder(const juce::String& path) override {
        // A test-supplied trackOrder replaces the index entirely. Only when it is unset does the
        // lookup build or reuse the index.
        return trackOrder ? trackOrder(path) : index().getTrackOrder(path);
    }
    SQLiteDB* getDatabase() override { return db.get(); }
    bool getBoolPreference(const juce::String& key) override {
        std::lock_guard<std::mutex> guard(lock_);
        // operator[] inserts false for a key that was never set, so an unknown preference reads as
        // off and stays in the map as off.
        return preferences[key.toStdString()];
    }
    AlbumArtRequestList& albumArtRequests() override { return albums; }
    PersistentId getPersistentId(const juce::String& path) override {
        return index().getPersistentId(path);
    }
    bool sendPageEvent(const juce::String& message) override {
        std::lock_guard<std::mutex> guard(lock_);
        sent_.push_back({message.toStdString(), ""});
        return true;
    }
    bool sendPageJSON(const juce::String& message, const JSONValue& value) override {
        std::lock_guard<std::mutex> guard(lock_);
        sent_.push_back({message.toStdString(), value.toString().toStdString()});
        return true;
    }
    bool popPageMessage(juce::String& message, juce::String& payload) override {
        std::lock_guard<std::mutex> guard(lock_);
        // Counted before the empty check, so pops() tells how often the engine polled, not how
        // many messages it received.
        ++pops_;
        if (inbox_.empty()) return false;
        // Taken from the front while fromPage appends at the back, so messages come out in the
        // order the test gave them.
        message = juce::String(inbox_.front().message);
        payload = juce::String::fromUTF8(inbox_.front().payload.c_str());
        inbox_.pop_front();
        return true;
    }
    void answerAlbumsMissingCoverArt(const JSONValue& albums) override {
        std::lock_guard<std::mutex> guard(lock_);
        answers_.push_back(albums.toString().toStdString());
    }
    bool downloadCover(const juce::String& address, const juce::String& fileName,
                       const std::function<bool(const juce::File&)>& accept,
                       juce::String& pathOut) override {
        // Counted before the fetch, so failed downloads are included.
        ++downloads;
        std::string path;
        const bool ok = KivoroUtils::getHttpFile(
            address.toStdString(), fileName.toStdString(), path,
            [&accept](const std::string& file) {
                return accept(juce::File(juce::String::fromUTF8(file.c_str())));
            });
        // Set whether or not the fetch succeeded, so on failure the caller gets whatever path the
        // downloader left.
        pathOut = juce::String::fromUTF8(path.c_str());
        return ok;
    }

    // The page puts a message at the head of the receive queue.
    void fromPage(const std::string& message, const std::string& payload = "") {
        std::lock_guard<std::mutex> guard(lock_);
        inbox_.push_back({message, payload});
    }
    std::vector<SentMessage> sent() const {
        std::lock_guard<std::mutex> guard(lock_);
        return sent_;
    }
    std::vector<SentMessage> sentOf(const std::string& message) const {
        // Filters the copy that sent() returns, so lock_ is not held while matching.
        std::vector<SentMessage> out;
        for (const SentMessage& m : sent())
            if (m.message == message) out.push_back(m);
        return out;
    }
    std::vector<int> codes() const {
        std::lock_guard<std::mutex> guard(lock_);
        return codes_;
    }
    std::vector<std::string> answers() const {
        std::lock_guard<std::mutex> guard(lock_);
        return answers_;
    }
    size_t inboxSize() const {
        std::lock_guard<std::mutex> guard(lock_);
        return inbox_.size();
    }
    int pops() const {
        std::lock_guard<std::mutex> guard(lock_);
        return pops_;
    }
    void setPreference(const std::string& key, bool value) {
        std::lock_guard<std::mutex> guard(lock_);
        preferences[key] = value;
    }
    ItunesTracks& index() {
        // This is a separate mutex from lock_. The index's environment calls findLibraryFile,
        // which takes lock_, and holding lock_ here would block any such call made while the index
        // is being built.
        std::lock_guard<std::mutex> guard(indexLock_);
        if (!index_) {
            ItunesTracks::Environment environment;
            environment.findLibraryFile = [this] { return findLibraryFile(); };
            environment.connectedPlayer = [this] { return home_.connect().release(); };
            // Built on the first call and never replaced afterwards.
            index_ = std::make_unique<ItunesTracks>(environment);
        }
        return *index_;
    }

    juce::String libraryFile;  // empty: the player's own file
    std::atomic<bool> playerConnected{true};
    std::atomic<bool> shuttingDown{false};
    std::atomic<int> downloads{0};
    std::unique_ptr<SQLiteDB> db;
    AlbumArtRequestList albums;
    std::function<void(int)> dispatch;
    std::function<int(const juce::String&)> trackOrder;  // null: the track index
    // Called on the asking thread each time a worker asks whether the
    // program is shutting down (the analyzer, at each of its stop checks).
    std::function<void()> onStopCheck;

private:
    PlayerHome& home_;
    mutable std::mutex lock_;
    std::deque<SentMessage> inbox_;
    std::vector<SentMessage> sent_;
    std::vector<int> codes_;
    std::vector<std::string> answers_;
    std::map<std::string, bool> preferences;
    int pops_ = 0;
    std::mutex indexLock_;
    std::unique_ptr<ItunesTracks> index_;
};

}  // namespace kvtest
