#pragma once
// KivoroControllerMusicID: the "Clean Up" controller. It keeps the bins of
// the clean-up page (processing, pending, matched albums), stores matched
// albums and applied values in the database and owns the apply and undo
// worker.
//
// Threads: the page's handlers run on the main thread; the apply worker
// calls _removeCleanedTrack, _saveGNTrackDataToDB and _getAlbumId on its own
// thread; the restore worker loads albums on its thread.
// Locks: the matched bin has its own re-entrant lock (matched_album_bin.h);
// the album id map has a lock of its own because workers read it while the
// main thread merges results. The other bins have no lock: the refusals
// (no drop while a run or an apply is under way) keep their users apart.
// Ownership: the controller owns its bins' records and albums and the
// worker; the host outlives it.
#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "engine/cleanup/cleanup_host.h"
#include "engine/cleanup/matched_album_bin.h"

class CMusicIDTrackResult;
class MusicIDApplyWorker;

// Album match id -> the requested file names of that album not yet handled.
using AlbumTrackSets = std::map<juce::String, std::set<juce::String>>;

class KivoroControllerMusicID {
public:
    explicit KivoroControllerMusicID(CleanupHost& host);
    virtual ~KivoroControllerMusicID();
    KivoroControllerMusicID(const KivoroControllerMusicID&) = delete;
    KivoroControllerMusicID& operator=(const KivoroControllerMusicID&) = delete;

    CleanupHost& host() { return host_; }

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

    MatchedAlbumBin m_MatchedAlbumList;
    std::unique_ptr<MusicIDApplyWorker> m_ApplyWorker;

private:
    CleanupHost& host_;
    mutable std::mutex albumIdLock_;
    juce::StringPairArray m_AlbumIdMap;  // id key -> match id, keys without case
    int matchCounter_ = 0;
};
