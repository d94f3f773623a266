#pragma once
// KivoroControllerMusicID: the "Clean Up" controller of the main window. It
// keeps the clean-up page's bins (processing, pending, matched albums),
// turns the page's notification codes into actions, starts and stops
// identification runs, takes the run's album results every 1000 ms, merges,
// stores and shows them, at the end of a run moves the tracks that found no
// album to the pending bin, owns the apply and undo worker, relays the
// library analyzer's reports and starts the restore worker after a login
// (528).
//
//   main thread                 drop thread         init worker       restore worker
//   onFilesDropped ----------->  run(): files ->
//                                processing bin
//   startMusicID: waits for the drop, copies the
//   bin into the run list -----------------------> start the run
//   timer (1000 ms): results -> matched bin, page; ends the run when
//   neither the run manager nor the init worker runs
//   528: parks the page ---------------------------------------> albums, pending,
//                                starts the drop <----------- re-drop of the
//                                (re-drop, 547)               processing bin; page back
//   onApply / onUndo ---------> apply worker: _removeCleanedTrack,
//                               _saveGNTrackDataToDB, _getAlbumId
//   "Dirty" / "Not Found" ----> playlist jobs: the player's playlist filled
//   onStopClean / onClear ----> stop jobs: the run winds down
//
// The main thread never waits for a worker. A code whose work must wait (a
// start while the drop thread runs, a stop or clear while the run winds
// down) leaves a follow-up step; the follow-up timer (kFollowUpMs) asks the
// steps again, in the order their codes came, and every later code that
// touches the bins, the run or the page shown (257, 258, 261, 288, 305,
// 306, 312, 528) waits behind them, so that their effects keep the order
// of the codes.
//
// Threads: construction, destruction, ApplicationNotify, startMusicID,
// stopMusicID, the follow-up steps and both timers run on the main thread;
// the drop thread (this object's own), the apply worker, the init worker,
// the restore worker and the two job threads run as drawn.
// Locks: the matched bin has its own re-entrant lock (matched_album_bin.h),
// taken before the others when both are held. m_BinLock guards the
// processing, pending and run lists, the dropped paths, the parked page and
// the tick's taken files; it is held for one step, never across a database
// import or a wait. albumIdLock_ guards the album id map and the match
// counter, which workers read while the main thread merges results. Flags
// read across threads are atomics.
// Ownership: owns the lists and their records, the run manager, the workers,
// the job threads and the analyzer; the host outlives it. The destructor
// stops every thread that uses the lists or the host (timers, jobs, drop,
// restore, apply, analyzer, the run and the init worker) before they go;
// follow-up steps still waiting are dropped.
//
// Stopping (shutdown; no thread is ever killed, utl/juce/thread_stop.h):
//   main thread                      threads, each at its next safe point
//   askWorkersToStop() ------------> drop thread: folder search, database
//   (shutdown, then the destructor)    look-up, re-import (between batches)
//                                    restore worker: between albums and
//                                      tracks; begins no re-drop
//                                    apply worker: between tracks
//                                    analyzer: count, parse, double check
//                                    playlist jobs: between parts
//                                    stop job: when the run has wound down
//   destructor: timers off, waiting  init worker: cannot stop inside the
//   steps dropped; waits for restore   run manager's start; the run is
//   (it may start the drop thread),    stopped, which ends the start
//   drop, apply, analyzer, each 5000
//   ms and then on with a log line; the init worker initStopWaitMs_, then it
//   is left alive (it holds only the shared run manager); the job threads
//   last, as their owner does
// Failure: refusals and missing services are logged and, where the page
// waits, reported to it ("noServerConnection", "noGracenoteKey", ...).
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/window/kivoro_ui_controller.h"
#include "engine/cleanup/background_jobs.h"
#include "engine/cleanup/cleanup_host.h"
#include "engine/cleanup/matched_album_bin.h"
#include "engine/cleanup/run_manager.h"

class CMusicIDList;
class CMusicIDTrackResult;
class JSONObject;
class JSONValue;
class MusicIDApplyWorker;
class MusicIDInitWorker;
class RestoreWorker;
class TrackWriteGuard;

using TrackRecordList = std::vector<juce::StringPairArray>;

// The requested file names of each album not yet handled, by album match
// id, and the albums of each such file (a file two albums carry is in both),
// so that a track's albums are found at once.
struct AlbumTrackSets {
    std::map<juce::String, std::set<juce::String>> filesOfAlbum;
    std::map<juce::String, std::set<juce::String>> albumsOfFile;
    // The album's set, empty until files are added.
    void addAlbum(const juce::String& albumId) { filesOfAlbum[albumId]; }
    void add(const juce::String& albumId, const juce::String& file) {
        filesOfAlbum[albumId].insert(file);
        albumsOfFile[file].insert(albumId);
    }
};

class KivoroControllerMusicID : public I_KivoroUIController,
                                public juce::Thread,
                                private juce::Timer {
public:
    static constexpr int kCleanUpPage = 306;
    static constexpr int kUndoPage = 312;
    static constexpr int kRedropCode = 547;  // the restore's re-drop waits
    static constexpr int kRestorePage = 528;
    static constexpr int kResultIntervalMs = 1000;
    // The longest a result tick works, and the interval of the ticks while
    // albums are left over.
    static constexpr juce::uint32 kTickWorkMs = 100;
    static constexpr int kBacklogIntervalMs = 50;
    static constexpr int kFollowUpMs = 50;
    // How often a stop asks again while the init worker is still starting
    // the run.
    static constexpr int kStartStopPollMs = 10;
    // Files a playlist job hands the player at a time.
    static constexpr int kPlaylistPartFiles = 250;
    // How long the destructor waits for a worker before it logs that the
    // worker is late (and goes on waiting).
    static constexpr int kWorkerStopWaitMs = 5000;

    // runManager: null for the real one.
    explicit KivoroControllerMusicID(CleanupHost& host,
                                     std::shared_ptr<RunManager> runManager = nullptr);
    ~KivoroControllerMusicID() override;
    KivoroControllerMusicID(const KivoroControllerMusicID&) = delete;
    KivoroControllerMusicID& operator=(const KivoroControllerMusicID&) = delete;

    // I_KivoroUIController
    void ApplicationNotify(int code) override;
    bool takesPageEvent(int code) const override;
    std::string getControllerName() const override { return "Clean Up"; }
    void askWorkersToStop() override;

    CleanupHost& host() { return host_; }

    // Takes the dropped paths and starts the drop thread; true.
    bool onFilesDropped(const juce::StringArray& files, int x, int y);
    // The drop thread.
    void run() override;
    // False when the start failed at once. A start that waits for the drop
    // thread (or for the codes before it) goes on in a follow-up step and
    // counts as under way (true); its failures reach the page as usual.
    bool startMusicID();
    // Stops the identification run and discards its results. A run that
    // still goes winds down on a stop job; `then` runs on the main thread
    // once it is over, with whether the run could be stopped. False when
    // the stop failed at once, true when it succeeded or is under way.
    bool stopMusicID(std::function<void(bool stopped)> then = nullptr);
    // Asks the follow-up steps again, oldest first, until one must still
    // wait. The follow-up timer calls it; public so that a caller without a
    // message loop can drive it.
    void runFollowUps();
    bool hasFollowUps() const { return !followUps_.empty(); }
    // No playlist fill and no stop of a run is waiting or under way.
    bool areJobsIdle() const { return playlistJobs_.isIdle() && stopJobs_.isIdle(); }
    // The result timer's tick; public so that a caller without a message
    // loop can drive it.
    void timerCallback() override;
    bool isResultTimerRunning() const { return isTimerRunning(); }

    void _handleCleanDrop();
    void _handleUndoDrop();
    // Puts the paths into list without duplicates; a folder stands for the
    // files found in it and its sub-folders that `isWanted` takes. The
    // number of paths added. A folder's search ends early once shouldStop
    // answers true.
    static int _expandDroppedPaths(const juce::StringArray& paths, CMusicIDList& list,
                                   const std::function<bool(const juce::String&)>& isWanted,
                                   const std::function<bool()>& shouldStop = {});
    // Sorts the files into those the database knows, those it does not, and
    // those it could not be asked about.
    void _findTracksInDB(CMusicIDList& list, TrackRecordList& found, juce::StringArray& missing,
                         juce::StringArray& unreadable);
    void _processMusicIDClearMessage();
    void _clearBin(TrackRecordList& list, const juce::String& name);
    void _handleApply();
    void _handleUndo();
    void _handleRemoveMatchedByAlbumId();
    void _removeTracksFromUIBin(const juce::StringArray& ids);
    void _removeAlbumTracksFromUIBin(const TrackRecordList& records);
    void _addPendingTracks(const TrackRecordList& records);

    // The album's id key: its album key followed by its files digest (the
    // digest alone when no album key can be formed).
    static juce::String _getAlbumIdKey(const CMusicIDAlbumResult& album);
    // The album's match id, empty when it has none; any thread.
    juce::String _getAlbumId(const CMusicIDAlbumResult& album) const;
    // Gives the album a new match id (or keeps the one it has) and returns it.
    juce::String _assignMatchId(const CMusicIDAlbumResult& album);
    juce::String _nextMatchId();
    // Raises the match counter to at least `id` (restored albums).
    void _raiseMatchCounter(int id);
    // Records `matchId` under the album's id key.
    void _setAlbumId(const CMusicIDAlbumResult& album, const juce::String& matchId);
    void _forgetAlbumId(const CMusicIDAlbumResult& album);
    // Whether some album holds this match id.
    bool _hasMatchId(const juce::String& matchId) const;

    void _albumResultToJSON(const CMusicIDAlbumResult& album, JSONObject& out) const;
    juce::String _getAlbumValue(const CMusicIDAlbumResult& album, const juce::String& key) const;
    // Shows the album in its bin of the page.
    void sendAlbum(const CMusicIDAlbumResult& album);
    // The page and the apply know a track of the user's by its file: sets
    // "TrackID" to "Filename" on every track that has one. Done before an
    // album enters the matched bin, whose albums are shown through copies.
    static void _keyTracksByFile(CMusicIDAlbumResult& album);

    // Called by the apply worker after each requested track: takes the file
    // out of its albums' sets and removes an album whose set became empty
    // from the page, the matched bin and the database.
    void _removeCleanedTrack(const juce::String& fileName, AlbumTrackSets& sets);
    // Before an apply writes the track: stores the values about to be
    // written as its state-1 row and `current` (the player's values now) as
    // its undo values. False: they could not be stored and the track must
    // not be written (writes.error() says why).
    static bool _saveGNTrackDataToDB(TrackWriteGuard& writes, const CMusicIDTrackResult& track,
                                     const juce::StringPairArray& current);
    // The values of `track` as its state-1 row holds them.
    static juce::StringPairArray _gnTrackRecord(const CMusicIDTrackResult& track);
    // An undo drop's pair for a file with applied values: its undo record,
    // then its applied values, each with "TrackID" and "Filename" set to the
    // file. A file whose comment a cover repair marked, without applied
    // values, pairs its undo record with itself. False otherwise.
    static bool undoPairOf(SQLiteDB* db, const juce::String& file, TrackRecordList& pairs);
    void _dbSaveMatchedAlbum(SQLiteDB* db, const CMusicIDAlbumResult& album);
    // A new album result the caller owns, or null.
    std::unique_ptr<CMusicIDAlbumResult> _dbLoadMusicIDAlbumResult(SQLiteDB* db, int albumId);
    // A file's row of applied values, else of imported ones, with "TrackID"
    // and "Filename" set to the file: found; missing when the database has
    // neither; unreadable when there is no database or it fails to answer
    // (a damaged file), which says nothing about the file.
    enum class StoredTrack { found, missing, unreadable };
    static StoredTrack readTrackRecord(SQLiteDB* db, const juce::String& file,
                                       juce::StringPairArray& record);
    // Appends (under m_BinLock) the records whose "TrackID" the bin lacks;
    // answers them.
    TrackRecordList appendNewRecords(TrackRecordList& bin, const TrackRecordList& records);
    // Hands the restore's stored processing bin to the drop thread (547).
    void startRedrop(const juce::StringArray& files);
    // Gives back the page that a restore parked.
    void finishRestore();

    // Snapshots for callers on other threads and for checks.
    TrackRecordList processingBin() const;
    TrackRecordList pendingBin() const;
    TrackRecordList runTracks() const;
    std::optional<int> parkedPage() const;
    bool isDropRunning() const { return isThreadRunning(); }
    // The init worker is still starting the run.
    bool isStartRunning() const;
    bool isRestoreRunning() const;
    // An analysis runs (main thread).
    bool isAnalyzing() const { return analyzer_ != nullptr; }
    // How long the destructor waits for the init worker once the run was
    // asked to stop.
    void setInitStopWaitMs(int ms) { initStopWaitMs_ = ms; }

    TrackRecordList m_RunTrackList;
    juce::StringArray m_DroppedFiles;
    std::atomic<int> m_PendingDropCode{-1};
    std::unique_ptr<MusicIDApplyWorker> m_ApplyWorker;
    MatchedAlbumBin m_MatchedAlbumList;
    TrackRecordList m_ProcessingBinList;
    TrackRecordList m_PendingBinList;
    std::atomic<std::int64_t> m_LastResyncTime{0};
    mutable std::recursive_mutex m_BinLock;

private:
    // A follow-up step: true when done, false while it must still wait.
    using Step = std::function<bool()>;
    class FollowUpTimer;

    // Runs the step now when no earlier step waits, else after them.
    void inOrder(Step step);
    // Steps 1 and 2 of a start: whether it is refused (a run, an apply or
    // an undo under way).
    bool startRefused();
    // The rest of a start, once no drop runs.
    bool startRun();
    void clearBins();
    void popOwnMessage();
    void sendJSON(const juce::String& message, const JSONValue& payload);
    void takeResult(SQLiteDB* db, int index);
    void endRun();
    std::map<juce::String, juce::StringPairArray> binEntriesOf(
        const CMusicIDAlbumResult& album) const;
    void addToPlaylist(PlaylistKind kind, const juce::StringArray& files, const char* caller);
    void onAnalyzerStart();
    void onAnalyzerEnd();
    void startRestore();
    void handleNavigation(int code);

    CleanupHost& host_;
    std::shared_ptr<RunManager> runManager_;

    mutable std::mutex albumIdLock_;
    juce::StringPairArray m_AlbumIdMap;  // id key -> match id, keys without case
    int matchCounter_ = 0;               // guarded by albumIdLock_

    std::optional<int> parkedPage_;  // guarded by m_BinLock
    // Files that the current tick's albums took; they leave the processing
    // bin and the run list at the end of the tick. Guarded by m_BinLock.
    std::set<juce::String> takenThisTick_;
    // Filename -> index of its first record in m_ProcessingBinList, made on
    // demand; every change of the bin clears processingIndexValid_.
    // Guarded by m_BinLock.
    mutable std::map<juce::String, size_t> processingIndex_;
    mutable bool processingIndexValid_ = false;

    int resultIndex_ = 0;  // main thread
    std::atomic<bool> analyzerStartReported_{false};
    int initStopWaitMs_ = 10000;

    std::unique_ptr<LibraryAnalyzer> analyzer_;  // main thread
    std::unique_ptr<MusicIDInitWorker> initWorker_;
    std::unique_ptr<RestoreWorker> restoreWorker_;

    std::deque<Step> followUps_;  // main thread
    bool runningFollowUps_ = false;
    std::unique_ptr<FollowUpTimer> followUpTimer_;
    BackgroundJobs playlistJobs_{"KivoroControllerMusicID.Playlists"};
    BackgroundJobs stopJobs_{"KivoroControllerMusicID.StopRun"};
};
