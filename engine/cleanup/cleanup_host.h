#pragma once
// What the clean-up controller and its workers need of the application and
// of the main page: the player connection, the database, the preferences,
// the library-file index and the page's send functions. The application
// implements it over its own services and the main page's bridge; tests use
// recording fakes.
//
// Any method may be called from the main thread, the drop thread or the
// apply worker's thread; implementations take their own locks.
#include <juce_core/juce_core.h>

#include <cstdint>

class CKivoroClientPlayer;
class ImporterHost;
class ItunesTracks;
class SQLiteDB;

class CleanupHost {
public:
    virtual ~CleanupHost() = default;

    // A connected player with count 1 that the caller releases, or null.
    virtual CKivoroClientPlayer* GetConnectedPlayer() = 0;
    // The application's database, or null when it has none.
    virtual SQLiteDB* getDatabase() = 0;
    virtual bool getBoolPreference(const juce::String& key) = 0;
    // The process-wide index of the library file.
    virtual ItunesTracks& itunesTracks() = 0;
    // The page the window shows (306 clean-up, 312 undo, ...).
    virtual int getCurrentPage() = 0;
    // Milliseconds since 1970 of the end of the last library import, 0 before.
    virtual std::int64_t getLastImportTime() = 0;
    // What a synchronous library import on the caller's thread works with.
    virtual ImporterHost& importerHost() = 0;

    // The page bridge is there (the main page was created).
    virtual bool hasBridge() = 0;
    virtual bool sendMessage(const juce::String& message, const juce::String& payload) = 0;
    virtual bool sendEvent(const juce::String& name) = 0;
    // Takes the page message at the head of the queue off it; false when
    // there is none.
    virtual bool popMessage(juce::String& message, juce::String& payload) = 0;
};
