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
// thread again; a request that cannot start it (the last run's thread has
// not ended within the wait, or the start fails) puts the flag back and
// stays queued for the next one. The controller refuses identification
// starts and drops while it is set.
// Failure: without a player the requests stay queued for the next one and
// the page hears "cannotAccessItunes", as for a player without a library.
// A track is written only once its undo values (what the player holds just
// before) are stored on disk (TrackWriteGuard), those of up to kWriteGroup
// tracks in one synced transaction before any of them is written: when the
// database refuses them, each track is reported with the database's error
// name, not written, and left in its album for another apply.
// Stopping: the thread looks at its stop request between tracks and at each
// step of a library walk, never between a track's file write and the
// storing of its rows, so a stop leaves every written track with its undo;
// the rows of a group's tracks that a stop leaves unwritten are taken back.
// An apply cut short files only the tracks it reached in the cleaned
// playlist.
// Undo: a field is written back only where the track still holds the value
// the apply wrote; one the user changed since keeps the user's value, and
// the log names the fields kept (undo_plan.h).
// A write the player refused because the music disk is full, or the media
// file or its folder cannot be written, leaves the file untouched: the page
// hears it once per request ("musicDiskFull", "musicFileNotWritable"),
// besides each track's error name. So does one the player refused because
// its own library folder is full or cannot be written, told apart from the
// music's ("playerLibraryFull", "playerLibraryNotWritable").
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
#include "engine/host/write_failure_events.h"
#include "library/db/track_write_guard.h"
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
    // How long a request waits for the thread of the last run to end before
    // it leaves the request queued for the next one.
    void setStartWaitMs(int ms) { startWaitMs_ = ms; }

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
        // Every write of the pass, its undo values stored first.
        TrackWriteGuard writes;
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
    // One pass's write of a track: values, cover path ("" leaves the
    // artwork alone) and the undo flag.
    using WriteTrack =
        std::function<bool(const CMusicIDTrackResult& track, const juce::String& cover, bool undo)>;
    // One requested record of the persistent-id or position pass, read from
    // the player: the matched track, the values the player holds now and the
    // track's write; or, when it cannot be written, what to do instead (its
    // report), done in the records' order.
    struct ReadTrack {
        juce::String id;
        CMusicIDTrackResult* track = nullptr;  // null: `instead`
        Record current;
        WriteTrack write;
        std::function<void()> instead;
    };
    using ReadOne = std::function<ReadTrack(Record& record, const juce::String& id, Pass& pass,
                                            ItunesTracks& index)>;
    // The persistent-id and position apply passes: the pass's player,
    // iterator and maps, and the records in the page's order, read and
    // written in groups of up to kWriteGroup tracks whose undo values are
    // stored together.
    static constexpr size_t kWriteGroup = 20;
    void _applyRecords(const char* fn, const RequestedTracks& requested, Records& records,
                       ErrorStyle style, const ReadOne& readOne);
    // Stores the undo values of the group's tracks in one synced
    // transaction, then writes and reports each in order.
    void _writeGroup(const char* fn, Pass& pass, std::vector<ReadTrack>& group, ErrorStyle style);
    // The matched track of `id`; null, with the log line, when the matched
    // bin has none.
    CMusicIDTrackResult* _matchedTrack(const char* fn, Pass& pass, const juce::String& id);
    // Reports a track the player gave no values for, known by its path only.
    void _reportPathOnly(const char* fn, Pass& pass, Record current, const juce::String& file,
                         const juce::String& error, bool log = true);
    // The outcome of one track's write: the error text of its report, and
    // whether it was handled (false: the database kept the track from being
    // written, and its album stays for another apply).
    struct WriteOutcome {
        juce::String error;
        bool handled = true;
    };
    // Undo values, cover image and write of one track read into `current`.
    WriteOutcome _writeTrack(const char* fn, Pass& pass, const Record& current,
                             CMusicIDTrackResult& track, const juce::String& trackPath,
                             ErrorStyle style, const WriteTrack& write);
    // The same once the undo values are stored.
    WriteOutcome _writeStoredTrack(const char* fn, Pass& pass, const Record& current,
                                   CMusicIDTrackResult& track, const juce::String& trackPath,
                                   ErrorStyle style, const WriteTrack& write);
    // The outcome of a track whose undo values the database did not take.
    static WriteOutcome _unstoredOutcome(const Pass& pass, ErrorStyle style);
    // Writes the values the track held before (`current`) back after a
    // refused write; true when the player took them.
    bool _restoreAfterFailedWrite(const char* fn, const Record& current, const juce::String& name,
                                  const WriteTrack& write);
    // The undo record (state-0 row) of `name` as a track result; false when
    // there is none.
    // unreadable (when given): set when there is no database or it failed
    // to answer, as against a file without an undo record.
    static bool _readUndoRecord(SQLiteDB* db, const juce::String& name, CMusicIDTrackResult& track,
                                bool* unreadable = nullptr);
    void _reportTrack(const char* fn, Pass& pass, const Record& current, const juce::String& file,
                      const juce::String& error, bool log = true);
    void _reportTrack(const char* fn, Pass& pass, const Record& current, const juce::String& file,
                      const WriteOutcome& outcome, bool log = true);
    // How an undo pass reaches one track: its iterator (for why a write
    // failed), whether the player has AlbumArtist, and the track's read and
    // write.
    struct UndoAccess {
        CKivoroPlayerIterator& iterator;
        bool withAlbumArtist;
        std::function<bool(Record& current)> read;
        std::function<bool(const CMusicIDTrackResult&)> write;
    };
    // Takes back what the apply wrote into `name` where the track still
    // holds it (undo_plan.h); the comment mark goes in any case. The error
    // name to report ("" written).
    juce::String _undoTrack(const char* fn, SQLiteDB* db, const juce::String& name,
                            const UndoAccess& access);
    static bool _withAlbumArtist(CKivoroClientPlayer& player);
    // The page hears once per request that the music disk is full, that a
    // media file or its folder cannot be written, or that the player's
    // library folder is full or cannot be written.
    void _tellWriteFailure(TrackWriteFailure failure);
    void _sendUndoReport(const juce::String& path, const juce::String& error);
    // Undoes one record reached through the iterator; sets the error name
    // and returns true to report it, false to leave it unreported.
    using UndoOne = std::function<bool(Record& record, const juce::String& id,
                                       CKivoroPlayerIterator& iterator, bool withAlbumArtist,
                                       SQLiteDB* db, ItunesTracks& index, juce::String& error)>;
    // The persistent-id and position undo passes: player, iterator and the
    // records in the page's order.
    void _undoRecords(const char* fn, Records& records, const UndoOne& undoOne);
    bool _openIterator(const char* fn, CKivoroClientPlayerPtr& player, CKivoroPlayerIteratorPtr& it,
                       const char* noPlayerLine);

    KivoroControllerMusicID& controller_;
    int stopWaitMs_ = kStopWaitMs;
    // Worker thread only: the files the current apply request reported, and
    // the write failure events the current request sent.
    juce::StringArray reported_;
    WriteFailureEvents writeEvents_;
    // How long a request waits for the last run's thread to end.
    int startWaitMs_ = kStopWaitMs;
    std::mutex queueLock_;
    std::deque<Request> queue_;
};
