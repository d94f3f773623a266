#pragma once
// KivoroCleanupController: the "Clean Up" controller of the main window. It
// keeps the clean-up page's bins (processing, pending, matched albums),
// turns the page's notification codes into actions, starts and stops
// identification runs, takes the run's album results every 1000 ms, merges,
// stores and shows them, and at the end of a run moves the tracks that found
// no album to the pending bin. It relays the library analyzer's reports and
// starts the restore worker after a login (528).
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
//
// Threads: construction, destruction, ApplicationNotify, startMusicID,
// stopMusicID and the timer run on the main thread; the drop thread, the
// init worker and the restore worker run as drawn.
// Locks: binLock_ (re-entrant) guards the processing, pending and run lists,
// the dropped files, the album id map and the match counter; it is held for
// one step, never across a database import or a wait. The matched bin has a
// lock of its own (CMusicIDAlbumList), held for one element at a time.
// Flags read across threads are atomics.
// Ownership: owns the lists and their records, the run manager, the workers
// and the analyzer; the services and the page outlive it. The destructor
// stops the threads that use the lists (timer, drop, restore, analyzer, the
// run and the init worker) before the lists go.
// Failure: refusals and missing services are logged and, where the page
// waits, reported to it ("noServerConnection", "noGracenoteKey", ...).
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "engine/cleanup_run/cleanup_services.h"
#include "engine/cleanup_run/run_manager.h"
#include "engine/results/music_id_album_list.h"

class JSONObject;
class SQLiteDB;

namespace kvclean {

class MusicIDInitWorker;
class RestoreWorker;

using TrackRecordList = std::vector<juce::StringPairArray>;

class KivoroCleanupController : private juce::Timer {
public:
    static constexpr int kResultIntervalMs = 1000;
    static constexpr int kRedropCode = 547;
    static constexpr int kRestorePage = 528;

    // runManager: null for the real one.
    KivoroCleanupController(CleanupServices& services, CleanupPage& page,
                            std::shared_ptr<RunManager> runManager = nullptr);
    ~KivoroCleanupController() override;
    KivoroCleanupController(const KivoroCleanupController&) = delete;
    KivoroCleanupController& operator=(const KivoroCleanupController&) = delete;

    static const char* getControllerName() { return "Clean Up"; }
    void ApplicationNotify(int code);

    bool onFilesDropped(const juce::StringArray& files, int x, int y);
    bool startMusicID();
    bool stopMusicID();
    // The result timer's tick; public so that a caller without a message
    // loop can drive it.
    void timerCallback() override;
    bool isResultTimerRunning() const { return isTimerRunning(); }

    // The match id of an album, empty when it has none; any thread.
    juce::String _getAlbumId(const CMusicIDAlbumResult& album) const;
    static juce::String _getAlbumIdKey(const CMusicIDAlbumResult& album);
    juce::String _nextMatchId();
    void _albumResultToJSON(const CMusicIDAlbumResult& album, JSONObject& out) const;
    juce::String _getAlbumValue(const CMusicIDAlbumResult& album, const juce::String& key) const;
    void _addPendingTracks(const TrackRecordList& records);

    // Snapshots for callers on other threads and for checks.
    TrackRecordList processingBin() const;
    TrackRecordList pendingBin() const;
    TrackRecordList runTracks() const;
    const CMusicIDAlbumList& matchedAlbums() const { return matched_; }
    std::optional<int> parkedPage() const;
    bool isDropRunning() const { return dropThread_.isThreadRunning(); }
    bool isRestoreRunning() const;
    // How long the destructor waits for the init worker once the run was
    // asked to stop.
    void setInitStopWaitMs(int ms) { initStopWaitMs_ = ms; }

private:
    friend class MusicIDInitWorker;
    friend class RestoreWorker;

    class DropThread final : public juce::Thread {
    public:
        explicit DropThread(KivoroCleanupController& owner)
            : juce::Thread("CKivoroControllerMusicID"), owner_(owner) {}
        ~DropThread() override { stopThread(-1); }
        void run() override { owner_.runDrop(); }

    private:
        KivoroCleanupController& owner_;
    };

    // A file's row of applied values, else of imported ones, with "TrackID"
    // and "Filename" set to the file; false when the database has neither.
    static bool readTrackRecord(SQLiteDB* db, const juce::String& file,
                                juce::StringPairArray& record);

    // Drop thread.
    void runDrop();
    void _handleCleanDrop();
    void _findTracksInDB(const juce::StringArray& files, TrackRecordList& found,
                         juce::StringArray& missing);
    void startDropThread();

    // Bins and page.
    void _processMusicIDClearMessage();
    void _clearBin(TrackRecordList& list, const juce::String& name, int state);
    void _handleRemoveMatchedByAlbumId();
    void _removeTracksFromUIBin(const juce::StringArray& ids);
    void _dbSaveMatchedAlbum(SQLiteDB* db, const CMusicIDAlbumResult& album);
    std::unique_ptr<CMusicIDAlbumResult> _dbLoadMusicIDAlbumResult(SQLiteDB* db, int albumId);
    std::map<juce::String, juce::StringPairArray> binEntriesOf(
        const CMusicIDAlbumResult& album) const;
    void sendAlbum(const CMusicIDAlbumResult& album);
    void takeResult(SQLiteDB* db, int index);
    void endRun();
    void popOwnMessage();
    // Appends (under binLock_) the records whose "TrackID" the bin lacks;
    // answers them.
    TrackRecordList appendNewRecords(TrackRecordList& bin, const TrackRecordList& records);
    void addToPlaylist(PlaylistKind kind, const juce::StringArray& files, const char* caller);

    // Analyzer.
    void onAnalyzerStart();
    void onAnalyzerEnd();
    void startRestore();
    void handleNavigation(int code);
    void finishRestore();

    CleanupServices& services_;
    CleanupPage& page_;
    std::shared_ptr<RunManager> runManager_;

    mutable juce::CriticalSection binLock_;
    TrackRecordList runTrackList_;            // guarded by binLock_
    TrackRecordList processingBin_;           // guarded by binLock_
    TrackRecordList pendingBin_;              // guarded by binLock_
    juce::StringArray droppedFiles_;          // guarded by binLock_
    juce::StringPairArray albumIdMap_{true};  // guarded by binLock_; id key -> match id
    int matchCounter_ = 0;                    // guarded by binLock_
    std::optional<int> parkedPage_;           // guarded by binLock_
    // Files that the current tick's albums took; they leave the processing
    // bin and the run list at the end of the tick. Guarded by binLock_.
    std::set<juce::String> takenThisTick_;
    // Filename -> index of its first record in processingBin_, made on
    // demand; every change of the bin clears processingIndexValid_.
    // Guarded by binLock_.
    mutable std::map<juce::String, size_t> processingIndex_;
    mutable bool processingIndexValid_ = false;

    CMusicIDAlbumList matched_;
    int resultIndex_ = 0;  // main thread
    std::atomic<int> pendingDropCode_{-1};
    std::atomic<bool> analyzerStartReported_{false};
    int initStopWaitMs_ = 10000;

    std::unique_ptr<LibraryAnalyzer> analyzer_;  // main thread
    std::unique_ptr<ApplyQueue> applyQueue_;
    std::unique_ptr<MusicIDInitWorker> initWorker_;
    std::unique_ptr<RestoreWorker> restoreWorker_;
    DropThread dropThread_{*this};
};

}  // namespace kvclean
