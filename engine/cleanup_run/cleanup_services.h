#pragma once
// What the clean-up run controller needs of the rest of the program, each
// behind one small interface so that tests can stand in recording fakes:
//
// - CleanupPage: the main page's send and receive functions;
// - CleanupServices: the application's database, current page,
//   preferences, language, web-service ids, player playlists, the library
//   analyzer and the apply/undo queue.
//
// Any method may be called from the main thread, the drop thread, the init
// worker or the restore worker; implementations take their own locks.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

#include "app/json/kivoro_xpcom_payload_factory.h"

class SQLiteDB;

namespace kvclean {

class CleanupPage {
public:
    virtual ~CleanupPage() = default;
    // False when there is no page to send to.
    virtual bool sendMessage(const juce::String& message, const juce::String& payload) = 0;
    virtual bool sendJSONMessage(const juce::String& message, const JSONValue& payload) = 0;
    // The message with an empty payload.
    virtual bool sendEvent(const juce::String& message) = 0;
    // Takes the oldest received message off; false when there is none.
    virtual bool popMessage(juce::String& message, juce::String& payload) = 0;
};

// The library analyzer: counts what the user's library lacks on a thread of
// its own and reports its start (353), progress (355), end (354) and a
// player it cannot reach (375) through the application's notifications.
class LibraryAnalyzer {
public:
    virtual ~LibraryAnalyzer() = default;  // stops the thread (bounded wait)
    virtual bool start() = 0;
    // Read on the main thread after a 355 or 354.
    virtual AnalyzerCounts counts() const = 0;
    virtual juce::StringArray dirtyFiles() const = 0;
};

// The apply and undo worker as the controller sees it: a queue of the
// page's requests and a busy flag.
class ApplyQueue {
public:
    virtual ~ApplyQueue() = default;  // stops the worker (bounded wait)
    virtual bool isBusy() const = 0;
    virtual void addApplyRequest(const juce::String& payload) = 0;
    virtual void addUndoRequest(const juce::String& payload) = 0;
};

enum class ClientIdResult { ok, noServiceClient, unavailable };
enum class PlaylistResult { ok, noPlayer, failed };
enum class PlaylistKind { notFound, dirty };

class CleanupServices {
public:
    virtual ~CleanupServices() = default;

    virtual SQLiteDB* getDatabase() = 0;
    virtual int getCurrentPage() = 0;
    virtual void setCurrentPage(int code) = 0;
    virtual bool getBoolPreference(const juce::String& key) = 0;
    virtual juce::String getPreferredLang() = 0;
    // The identification service's client id and tag, asked of the
    // web-service client.
    virtual ClientIdResult getGNClientIdTag(juce::String& clientId, juce::String& clientTag) = 0;
    // Adds files to a new playlist of the player's "Kivoro" folders.
    virtual PlaylistResult addToPlaylist(PlaylistKind kind, const juce::String& name,
                                         const juce::StringArray& files) = 0;
    // Null when this build has no analyzer.
    virtual std::unique_ptr<LibraryAnalyzer> createAnalyzer(const juce::String& threadName) = 0;
    // Null when this build has no apply worker.
    virtual std::unique_ptr<ApplyQueue> createApplyQueue() = 0;
};

}  // namespace kvclean
