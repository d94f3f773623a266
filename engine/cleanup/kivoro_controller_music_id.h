#pragma once
// KivoroControllerMusicID: the "Clean Up" controller. It keeps the bins of
// the clean-up page (processing, pending, matched albums), stores matched
// albums and applied values in the database and owns the apply and undo
// worker.
//
// Threads: the page's handlers run on the main thread; the class's own
// thread is the drop thread, which fills the processing bin; the apply worker
// calls _removeCleanedTrack, _saveGNTrackDataToDB and _getAlbumId on its own
// thread; the restore worker loads albums on its thread.
// Locks: the matched bin has its own re-entrant lock (matched_album_bin.h);
// the album id map has a lock of its own because workers read it while the
// main thread merges results. m_BinLock guards the processing and pending
// bins and the dropped paths, which the drop thread fills while the main
// thread may clear them; the refusals (no drop while a run or an apply is
// under way) keep the rest apart in time.
// Ownership: the controller owns its bins' records and albums and the
// worker; the host outlives it.
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "engine/cleanup/cleanup_host.h"
#include "engine/cleanup/matched_album_bin.h"

class CMusicIDList;
class CMusicIDTrackResult;
class MusicIDApplyWorker;

using TrackRecordList = std::vector<juce::StringPairArray>;

// Album match id -> the requested file names of that album not yet handled.
using AlbumTrackSets = std::map<juce::String, std::set<juce::String>>;

class KivoroControllerMusicID : public juce::Thread {
public:
    static constexpr int kCleanUpPage = 306;
    static constexpr int kUndoPage = 312;
    static constexpr int kRedropCode = 547;  // the restore's re-drop waits

    explicit KivoroControllerMusicID(CleanupHost& host);
    virtual ~KivoroControllerMusicID();
    KivoroControllerMusicID(const KivoroControllerMusicID&) = delete;
    KivoroControllerMusicID& operator=(const KivoroControllerMusicID&) = delete;

    CleanupHost& host() { return host_; }

    // Takes the dropped paths and starts the drop thread; true.
    bool onFilesDropped(const juce::StringArray& files, int x, int y);
    // The drop thread.
    void run() override;
    // Stops the identification run; true when none runs any more.
    virtual bool stopMusicID();

    void _handleCleanDrop();
    void _handleUndoDrop();
    // Puts the paths (the files of folders, searched through) into list
    // without duplicates; the number of paths added.
    static int _expandDroppedPaths(const juce::StringArray& paths, CMusicIDList& list);
    void _findTracksInDB(CMusicIDList& list, TrackRecordList& found, juce::StringArray& missing);
    void _processMusicIDClearMessage();
    void _clearBin(TrackRecordList& list, const juce::String& name);
    void _handleApply();
    void _handleUndo();
    void _handleRemoveMatchedByAlbumId();
    void _removeTracksFromUIBin(const juce::StringArray& ids);
    void _removeAlbumTracksFromUIBin(const TrackRecordList& records);

    // The album's id key: its album key followed by its files digest (the
    // digest alone when no album key can be formed).
    static juce::String _getAlbumIdKey(const CMusicIDAlbumResult& album);
    // The album's match id, empty when it has none.
    juce::String _getAlbumId(const CMusicIDAlbumResult& album) const;
    // Gives the album a new match id (or keeps the one it has) and returns it.
    juce::String _assignMatchId(const CMusicIDAlbumResult& album);
    juce::String _nextMatchId();
    // Raises the match counter to at least `id` (restored albums).
    void _raiseMatchCounter(int id);
    // Records `matchId` under the album's id key.
    void _setAlbumId(const CMusicIDAlbumResult& album, const juce::String& matchId);
    void _forgetAlbumId(const CMusicIDAlbumResult& album);

    // Called by the apply worker after each requested track: takes the file
    // out of its albums' sets and removes an album whose set became empty
    // from the page, the matched bin and the database.
    void _removeCleanedTrack(const juce::String& fileName, AlbumTrackSets& sets);
    // Stores the values an apply wrote as the track's state-1 row.
    void _saveGNTrackDataToDB(SQLiteDB* db, const CMusicIDTrackResult& track);
    void _dbSaveMatchedAlbum(SQLiteDB* db, const CMusicIDAlbumResult& album);
    // A new album result the caller owns, or null.
    std::unique_ptr<CMusicIDAlbumResult> _dbLoadMusicIDAlbumResult(SQLiteDB* db, int albumId);

    TrackRecordList m_RunTrackList;
    juce::StringArray m_DroppedFiles;
    std::atomic<int> m_PendingDropCode{-1};
    std::unique_ptr<MusicIDApplyWorker> m_ApplyWorker;
    MatchedAlbumBin m_MatchedAlbumList;
    TrackRecordList m_ProcessingBinList;
    TrackRecordList m_PendingBinList;
    std::atomic<std::int64_t> m_LastResyncTime{0};
    std::recursive_mutex m_BinLock;

private:
    CleanupHost& host_;
    mutable std::mutex albumIdLock_;
    juce::StringPairArray m_AlbumIdMap;  // id key -> match id, keys without case
    int matchCounter_ = 0;
};
