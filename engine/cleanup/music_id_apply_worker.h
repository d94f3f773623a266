#pragma once
// MusicIDApplyWorker: the clean-up controller's thread that writes accepted
// identification results into the user's tracks through the player
// ("apply") and writes the imported values back ("undo").
//
// Threads: addApplyRequest / addUndoRequest run on the main thread; run()
// and every pass run on the worker's own thread, which makes its own player
// connections (a player object belongs to the thread that made it).
// Locks: queueLock_ guards the request queue; a request is copied out under
// it and worked on outside it. The matched bin is read one album at a time
// under its own lock, and the passes work on copies of its track results,
// so an album that "onDeny" or an earlier track's report removes meanwhile
// is never touched after it is freed.
// busy: set when a request starts the thread and cleared by the thread only
// when it finds the queue empty (under the queue's lock), so a request
// queued at any moment is either taken by the running loop or starts the
// thread again. The controller refuses identification starts and drops
// while it is set.
// Failure: without a player the requests stay queued for the next one and
// the page hears "cannotAccessItunes", as for a player without a library.
// Stopping: the thread looks at its stop request between tracks and at each
// step of a library walk, never between a track's file write and the
// storing of its rows, so a stop leaves every written track with its undo.
// An apply cut short files only the tracks it reached in the cleaned
// playlist.
//
//   owner (shutdown, destructor)        worker
//   askThreadToStop ------------------> finishes the track under way,
//   wait 5000 ms; then log "still         sends its report, leaves the pass;
//   running" and wait on  <------------ run() returns (busy stays set)
//   drop the unprocessed requests
//
// Ownership: owned by the controller, which outlives it; the destructor
// stops the thread as drawn (never killing it, utl/juce/thread_stop.h) and
// drops unprocessed requests.
#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "engine/cleanup/kivoro_controller_music_id.h"
#include "library/player/kivoro_client_player.h"
#include "library/player/kivoro_player_iterator.h"
#include "library/player/music_id_track_result.h"

class ItunesTracks;

class MusicIDApplyWorker : public juce::Thread {
public:
    using Record = juce::StringPairArray;
    using Records = std::vector<Record>;
    // "TrackID" -> the requested record (pointing into the request's records).
    using RequestedTracks = std::map<juce::String, Record*>;
    // File path -> a copy of the matched bin's track result for it.
    using MatchedTracks = std::map<juce::String, CMusicIDTrackResult>;
    using Leftovers = std::vector<Record*>;

    explicit MusicIDApplyWorker(KivoroControllerMusicID& controller);
    ~MusicIDApplyWorker() override;

    static constexpr int kStopWaitMs = 5000;

    void addApplyRequest(const juce::String& payload);
    void addUndoRequest(const juce::String& payload);
    bool isBusy() const { return busy.load(); }
    // How long the destructor waits before it logs that the thread is late.
    void setStopWaitMs(int ms) { stopWaitMs_ = ms; }

    void run() override;

    std::atomic<bool> busy{false};

private:
    struct Request {
        juce::String kind;  // "apply" or "undo"
        juce::String payload;
    };
    // One apply pass's player, iterator, database and maps.
    struct Pass {
        CKivoroClientPlayerPtr player;
        CKivoroPlayerIteratorPtr iterator;
        SQLiteDB* db = nullptr;
        MatchedTracks matched;
        AlbumTrackSets sets;
    };
    enum class ErrorStyle { kSingle, kJoined };

    void _addRequest(const char* kind, const juce::String& payload);

    void _applyUsingPersistentIds(const RequestedTracks& requested, Records& records);
    void _applyRandomAccess(const RequestedTracks& requested, Records& records,
                            Leftovers& leftovers);
    void _applyIterative(Leftovers& leftovers);
    void _undoUsingPersistentIds(Records& records);
    void _undoRandomAccess(Records& records, Leftovers& leftovers);
    void _undoIterative(Leftovers& leftovers);

    // Downloads the track's chosen cover ("uiAlbumArt"); path is empty when
    // that fails.
    void _fetchAlbumCoverArt(const CMusicIDTrackResult& track, juce::String& path);

    static RequestedTracks _mapRequestedTracks(Records& records);
    static RequestedTracks _mapRequestedTracks(const Leftovers& records);
    MatchedTracks _mapMatchedTracks(const RequestedTracks& requested);
    AlbumTrackSets _mapAlbumTrackSets(const RequestedTracks& requested);
    static juce::String _albumIdOfTrack(const AlbumTrackSets& sets, const juce::String& file);
    void _reportUnreachedTracks(Pass& pass, const juce::String& errorName);
    void _reportUnreachedUndoTracks(const RequestedTracks& requested);
    static void _undoRecordToTrackResult(const Record& row, CMusicIDTrackResult& track);

    void _forEachMatchedAlbum(const std::function<void(const CMusicIDAlbumResult&)>& visit);
    // The records in the page's order until the thread is asked to exit.
    void _eachRecord(Records& records,
                     const std::function<void(Record& record, const juce::String& id)>& visit);
    // Steps through the library once, one position a step, while `waiting`
    // holds; visit gets the path of every file track met.
    void _walkLibrary(CKivoroPlayerIterator& iterator, const std::function<bool()>& waiting,
                      const std::function<void(const juce::String& file)>& visit);

    bool _prepareApplyPass(const char* fn, const RequestedTracks& requested, Pass& pass);
    // Applies one requested record of the persistent-id or position pass.
    using ApplyOne = std::function<void(Record& record, const juce::String& id, Pass& pass,
                                        ItunesTracks& index)>;
    // The persistent-id and position apply passes: the pass's player,
    // iterator and maps, and the records in the page's order.
    void _applyRecords(const char* fn, const RequestedTracks& requested, Records& records,
                       const ApplyOne& applyOne);
    // The matched track of `id`; null, with the log line, when the matched
    // bin has none.
    CMusicIDTrackResult* _matchedTrack(const char* fn, Pass& pass, const juce::String& id);
    // Reports a track the player gave no values for, known by its path only.
    void _reportPathOnly(const char* fn, Pass& pass, Record current, const juce::String& file,
                         const juce::String& error, bool log = true);
    // One pass's write of a track: values, cover path ("" leaves the
    // artwork alone) and the undo flag.
    using WriteTrack =
        std::function<bool(const CMusicIDTrackResult& track, const juce::String& cover, bool undo)>;
    // Cover image, write and store of one track read into `current`; returns
    // the error text of the track.
    juce::String _writeTrack(const char* fn, Pass& pass, const Record& current,
                             CMusicIDTrackResult& track, const juce::String& trackPath,
                             ErrorStyle style, const WriteTrack& write);
    // Writes the undo record of `name` back after a refused write.
    void _restoreAfterFailedWrite(const char* fn, SQLiteDB* db, const juce::String& name,
                                  const WriteTrack& write);
    // The undo record (state-0 row) of `name` as a track result; false when
    // there is none.
    static bool _readUndoRecord(SQLiteDB* db, const juce::String& name, CMusicIDTrackResult& track);
    void _reportTrack(const char* fn, Pass& pass, const Record& current, const juce::String& file,
                      const juce::String& error, bool log = true);
    // Writes the undo record of `name` with `write`; the error name to
    // report ("" written).
    juce::String _undoTrack(const char* fn, SQLiteDB* db, const juce::String& name,
                            const std::function<bool(const CMusicIDTrackResult&)>& write);
    void _sendUndoReport(const juce::String& path, const juce::String& error);
    // Undoes one record reached through the iterator; sets the error name
    // and returns true to report it, false to leave it unreported.
    using UndoOne =
        std::function<bool(Record& record, const juce::String& id, CKivoroPlayerIterator& iterator,
                           SQLiteDB* db, ItunesTracks& index, juce::String& error)>;
    // The persistent-id and position undo passes: player, iterator and the
    // records in the page's order.
    void _undoRecords(const char* fn, Records& records, const UndoOne& undoOne);
    bool _openIterator(const char* fn, CKivoroClientPlayerPtr& player, CKivoroPlayerIteratorPtr& it,
                       const char* noPlayerLine);

    KivoroControllerMusicID& controller_;
    int stopWaitMs_ = kStopWaitMs;
    // Worker thread only: the files the current apply request reported.
    juce::StringArray reported_;
    std::mutex queueLock_;
    std::deque<Request> queue_;
};
