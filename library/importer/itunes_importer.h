#pragma once
// CKivoroItunesImporter: copies the player's XML library into the track
// database as the imported values (state 0), collects the albums whose
// tracks lack cover art, and raises notification 385 when an import ends.
//
// Who calls it: the application starts its importer (priority 0 or more) on
// the importer's own thread; the clean-up drop thread runs a synchronous one
// (negative priority) on its own thread. trackParsed runs on the importing
// thread, called by the parser. Records are written in batches of 500, each
// in one database transaction under the database lock; a threaded importer
// then pauses 250 ms to let the other database users in. The host is
// borrowed and outlives the importer.
//
// Stopping: the only signal it reads is a stop request: its own thread's
// (destructor, shutdown), or for a synchronous import the stop check its
// caller gives (the drop thread's own stop request). It is looked at before
// the library file is searched for, during the search's waits for the
// player, at every parsed track and before each batch is written, so an
// import stops between two batches: whole batches are stored, the unfinished
// one is dropped, and a batch's transaction is never cut. The destructor
// asks its thread to stop and waits, 20000 ms and then on (never killing it,
// utl/juce/thread_stop.h).
// Failures: a missing library file ends the import without writes or
// notification; a track whose location names no local file (a stream,
// another host, a refused escape) is left out, with no row and no album
// entry; database failures are logged by the database and the import goes
// on.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "library/importer/importer_host.h"
#include "library/itunes_xml/track_parsed_listener.h"

struct ImporterTiming {
    int batchPauseMs = 250;
    int playerRetryWaitMs = 1500;
    int stopWaitMs = 20000;
    // Waits between player asks; null: sleeps.
    std::function<void(int)> sleepMs;
};

// Whether the caller asked the work under way to stop.
using StopCheck = std::function<bool()>;

class CKivoroItunesImporter : public juce::Thread, public I_TrackParsedListener {
public:
    static constexpr int kBatchSize = 500;
    static constexpr int kImportEndedNotification = 385;

    using Timing = ImporterTiming;

    CKivoroItunesImporter(int priority, ImporterHost& host, Timing timing = Timing());
    ~CKivoroItunesImporter() override;

    // Always true: runs the import here (negative priority), announces an
    // ended import again (thread running), or starts the thread.
    bool startImport();
    // A synchronous import stops once `check` answers true; set before
    // startImport, called on the importing thread.
    void setStopCheck(StopCheck check) { stopCheck_ = std::move(check); }
    void run() override;
    bool trackParsed(const juce::StringPairArray& track) override;

    // The library file: the player's answer, else the documents folder's
    // "My Music/iTunes/iTunes Music Library.xml". The file need not exist.
    // Without a player it asks up to five times, 1500 ms apart; a stop
    // request ends those waits and goes straight to the fallback.
    static juce::File findITunesXMLFile(ImporterHost& host, const Timing& timing = Timing(),
                                        const StopCheck& shouldStop = {});

    void _makeAlbumArtRequest(const juce::StringPairArray& record);
    void _updateAlbumArtworkList(AlbumArtRequest& request, const juce::StringPairArray& record);

    int getTracksWritten() const { return tracksWritten_; }

private:
    struct TrackValues;
    class TrackFields;
    class KeysParser;

    // Imports one track's values (trackParsed, and the import's own parser).
    bool importTrack(const TrackValues& track);

    bool stopRequested() const {
        return priority_ >= 0 ? threadShouldExit() : stopCheck_ && stopCheck_();
    }
    void writeBatch();
    void makeAlbumArtRequest(const juce::String& trackArtist, const juce::String& albumArtist,
                             const juce::String& albumTitle, const juce::String& artworkCount,
                             const juce::String& filename);
    void updateAlbumArtworkList(AlbumArtRequest& request, std::int32_t artwork,
                                const juce::String& filename);

    const std::int32_t priority_;
    ImporterHost& host_;
    Timing timing_;
    StopCheck stopCheck_;  // synchronous imports only
    std::int32_t tracksWritten_ = 0;
    std::vector<juce::StringPairArray> batch_;
    // The album texts and key of the last track's album (importing thread).
    AlbumArtRequest lastAlbum_;
    // Matches a parsed track's keys to what an import reads; one per import.
    std::unique_ptr<TrackFields> fields_;
};
