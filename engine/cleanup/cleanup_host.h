#pragma once
// What the clean-up controller and its workers need of the application and
// of the main page: the player connection, the database, the preferences,
// the web-service ids, the library-file index, the library analyzer and the
// page's send functions. The application implements it over its own
// services and the main page's bridge; tests use recording fakes.
//
// Any method may be called from the main thread, the drop thread, the
// apply worker's thread, the init worker or the restore worker;
// implementations take their own locks.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "app/json/kivoro_xpcom_payload_factory.h"

class CKivoroClientPlayer;
class ImporterHost;
class ItunesTracks;
class SQLiteDB;

// The library analyzer: counts what the user's library lacks on a thread of
// its own and reports its start (353), progress (355), end (354) and a
// player it cannot reach (375) through the application's notifications.
class LibraryAnalyzer {
public:
    // Stops the thread: asks, waits 5000 ms and then on, never kills it.
    virtual ~LibraryAnalyzer() = default;
    virtual bool start() = 0;
    // Asks the thread to stop without waiting (the program is closing).
    virtual void askToStop() {}
    // Read on the main thread after a 355 or 354.
    virtual AnalyzerCounts counts() const = 0;
    virtual juce::StringArray dirtyFiles() const = 0;
    // Whether the 353 being handled is the analyzer's own start report;
    // empty when it cannot tell, and the controller takes the first 353
    // after the start for it.
    virtual std::optional<bool> isReportingStart() const { return std::nullopt; }
};

enum class ClientIdResult { ok, noServiceClient, unavailable };
enum class PlaylistResult { ok, noPlayer, failed };
enum class PlaylistKind { notFound, dirty };

class CleanupHost {
public:
    virtual ~CleanupHost() = default;

    // A connected player with count 1 that the caller releases, or null.
    virtual CKivoroClientPlayer* GetConnectedPlayer() = 0;
    // The application's database, or null when it has none.
    virtual SQLiteDB* getDatabase() = 0;
    virtual bool getBoolPreference(const juce::String& key) = 0;
    virtual juce::String getPreferredLang() = 0;
    // The process-wide index of the library file.
    virtual ItunesTracks& itunesTracks() = 0;
    // The page the window shows (306 clean-up, 312 undo, ...).
    virtual int getCurrentPage() = 0;
    virtual void setCurrentPage(int code) = 0;
    // Milliseconds since 1970 of the end of the last library import, 0 before.
    virtual std::int64_t getLastImportTime() = 0;
    // What a synchronous library import on the caller's thread works with.
    virtual ImporterHost& importerHost() = 0;
    // The identification service's client id and tag, asked of the
    // web-service client.
    virtual ClientIdResult getGNClientIdTag(juce::String& clientId, juce::String& clientTag) = 0;
    // Adds files to a new playlist of the player's "Kivoro" folders.
    virtual PlaylistResult addToPlaylist(PlaylistKind kind, const juce::String& name,
                                         const juce::StringArray& files) = 0;
    // A new library analyzer, not started; null when none can be made.
    virtual std::unique_ptr<LibraryAnalyzer> createAnalyzer(const juce::String& threadName) = 0;

    // The files of the last drop on the window that its filter accepted.
    virtual juce::StringArray acceptedDropFiles() { return {}; }

    // The page bridge is there (the main page was created).
    virtual bool hasBridge() = 0;
    virtual bool sendMessage(const juce::String& message, const juce::String& payload) = 0;
    virtual bool sendEvent(const juce::String& name) = 0;
    // Takes the page message at the head of the queue off it; false when
    // there is none.
    virtual bool popMessage(juce::String& message, juce::String& payload) = 0;
};
