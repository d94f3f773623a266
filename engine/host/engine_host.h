#pragma once
// EngineHost: what the engine's controllers need of the application and of
// the page, in one seam. The application's wiring implements it over the
// application object, the main page's bridge and the track index; tests
// implement it with recording fakes.
//
// Threads: every operation may be called from any thread (the main thread,
// the importer's thread on 385, the controllers' workers); the
// implementation guards its own state. A player it hands out is used and
// released on the thread that asked for it.
#include <juce_core/juce_core.h>

#include <functional>

#include "library/analyzer/analyzer_host.h"
#include "library/player/persistent_id.h"

class AlbumArtRequestList;
class JSONValue;
class SQLiteDB;

class EngineHost : public AnalyzerHost {
public:
    // The application's database, or null.
    virtual SQLiteDB* getDatabase() = 0;
    virtual bool getBoolPreference(const juce::String& key) = 0;
    // The application's albums missing artwork (filled by the importer).
    virtual AlbumArtRequestList& albumArtRequests() = 0;
    // The track index: (0, 0) when the file is not in the library file.
    virtual PersistentId getPersistentId(const juce::String& path) = 0;

    // The page. Sends go through the main page's bridge; without a page
    // they are dropped (false).
    virtual bool sendPageEvent(const juce::String& message) = 0;
    virtual bool sendPageJSON(const juce::String& message, const JSONValue& value) = 0;
    // Takes the oldest message of the page's receive queue off; false when
    // there is none.
    virtual bool popPageMessage(juce::String& message, juce::String& payload) = 0;
    // Answers the page's pending "getAlbumsMissingCoverArt" call.
    virtual void answerAlbumsMissingCoverArt(const JSONValue& albums) = 0;

    // Downloads address into the cover-art folder under fileName, unless a
    // file of that name that `accept` takes is there already; a download is
    // kept only when `accept` takes it. pathOut: the file's full path.
    virtual bool downloadCover(const juce::String& address, const juce::String& fileName,
                               const std::function<bool(const juce::File&)>& accept,
                               juce::String& pathOut) = 0;
};
