#pragma once
// Inside the stand-in player: the state every object of one opening shares,
// and the object factory functions. Not part of the public interface.
//
// Locks, in the order they are taken:
//   mediaWrites  one media file write of this opening at a time: a track's
//                set of changes is written under it, with `mutex` taken only
//                around the store's steps, so other calls go on while a
//                file is written (across openings, MediaFileLock keeps
//                writers of one file apart);
//   mutex        guards every field below it, the store's connection
//                included. Each interface call takes it once, for its whole
//                length; objects never call each other while holding it.
//
// The library lives in the store (library_store.h), every change one
// transaction of the fields it changes; the library file is its export,
// written by the saver when writes pause and at close (library_export.h).
//
// Each track keeps its media file's identity as the player last read or
// wrote it: a track whose file changed since (another program wrote it) has
// its tags read again before the player answers a read of it or writes it
// (readTrack()).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/player/itunes_interfaces.h"
#include "platform/player/store/library_export.h"
#include "platform/player/store/library_saver.h"
#include "platform/player/store/library_store.h"
#include "platform/player/media_write_journal.h"
#include "platform/player/store_journal_keeper.h"
#include "platform/player/tag_fields.h"

namespace kv::player {

struct FaultRule {
    std::string call;
    HRESULT result = kE_FAIL;
    int skip = 0;
    bool always = false;
};

// A track's set of changes, made through one track object since its last
// call that was not a change; written as one.
struct TrackChanges {
    TagFields fields = 0;  // the values the set changes
    StoredTrack values;    // ... and what they become
    // Cover images added by the set: where each waits (staged) and where it
    // goes once the media file holds it.
    std::vector<std::pair<std::string, std::string>> images;
    // A change the player could not take (a cover it could not stage in its
    // own folder): the whole set is refused with this, nothing written.
    HRESULT refused = kS_OK;
};

struct PlayerCore {
    PlayerCore(std::string folder, std::unique_ptr<LibraryStore> store);
    ~PlayerCore();

    std::atomic<int> liveObjects{0};

    std::mutex mediaWrites;
    // The journal of this opening's media writes and its keeper (guarded by
    // mediaWrites; the keeper takes `mutex` for the store).
    StoreJournalKeeper journalKeeper;
    MediaWriteJournal journal{journalKeeper};
    // Set as the player closes: the saver stops waiting for the store.
    std::atomic<bool> closing{false};

    mutable std::mutex mutex;
    const std::string folder;
    const std::unique_ptr<LibraryStore> store;
    std::string version = "8.2.0.23";
    bool miniPlayer = false;
    bool shuffle = false;
    std::int32_t songRepeat = kRepeatOff;
    std::vector<FaultRule> faults;
    bool recording = false;
    std::vector<std::string> calls;
    // The track whose media file is being written: its file is not read
    // again meanwhile.
    std::int32_t trackBeingWritten = 0;

    // Every call begins here (lock held): records it and answers an injected
    // failure, or S_OK.
    HRESULT enter(const char* call, const std::string& detail = std::string());
    // A change the library file shows was made (any lock held): the saver
    // writes the file soon.
    void changed();
    // The store's last failure, said on stderr with `what`, as the answer
    // of a call: the library folder full or not writable, or E_FAIL.
    HRESULT storeFailure(const std::string& what);

    // The track as the store holds it (lock held), its tags read again first
    // when its media file changed since the player last read or wrote it, or
    // when the store holds no identity of the file (never read); a write of
    // the file that ended with its opening is settled first.
    std::optional<StoredTrack> readTrack(std::int32_t trackId,
                                         TrackParts parts = TrackParts::kValues);

    // Settles the notes of writes of `file` whose writers are gone (the
    // caller holds the file's lock exclusively); whether there were any
    // (lock held, or the one write under way's).
    bool settleNotesOf(const std::string& file);

    // Writes a track's set of changes into its media file and, once the file
    // holds them, into the store (no lock held). Refused: the store and the
    // file stay as they were.
    HRESULT writeTrackChanges(std::int32_t trackId, TrackChanges changes);

    // Writes the library file when it is older than the store (no lock
    // held); false when it cannot now (said on stderr).
    bool exportLibrary();
    // Ends the saver and brings the library file up to date (no lock held).
    void close();

    // The play state (player state, current track and playlist), kept in
    // the store, so that every process that opens this player's folder sees
    // the same playback, as every connection to a real player reaches the
    // one running player. Read before each use, stored after each change;
    // none reads as stopped (lock held).
    struct PlayState {
        std::int32_t state = kPlayerStateStopped;
        std::int32_t trackId = 0;     // 0: none
        std::int32_t playlistId = 0;  // 0: none
    };
    PlayState playState();
    // S_OK, or the store's failure (the library folder full, ...).
    HRESULT setPlayState(const PlayState& state);
    // The version gates of the player's features.
    bool versionAtLeast(int major, int minor, int patch) const;

    // The saver's exporter (used by one thread at a time: the saver's, or
    // open and close when the saver is not running).
    std::mutex exporting;
    LibraryExporter exporter;
    LibrarySaver saver;
};

// Factories of the stand-in's objects; each returns one new reference.
IiTunes* newApplication(std::shared_ptr<PlayerCore> core);
IITPlaylist* newPlaylist(std::shared_ptr<PlayerCore> core, std::int32_t playlistId);
IITTrack* newTrack(std::shared_ptr<PlayerCore> core, std::int32_t trackId, std::int32_t playlistId);

}  // namespace kv::player
