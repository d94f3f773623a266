#pragma once
// Inside the stand-in player: the state every object of one player shares,
// and the object factory functions. Not part of the public interface.
//
// Locks, in the order they are taken:
//   saving       one save of the library file at a time (saver thread, close,
//                the user's additions);
//   mediaWrites  one media file write at a time: a track's set of changes is
//                written under it, with `mutex` taken only around reading and
//                storing the track, so other calls go on while a file is
//                written;
//   mutex        guards every field below it. Each interface call takes it
//                once, for its whole length; objects never call each other
//                while holding it.
//
// The library lives in memory; the library file is written by the saver when
// writes pause, by close() and by the user's additions (library_saver.h).
// Each change names the track or playlist it touched, so that a save can first
// take in what another opening of the same folder (another process) saved
// meanwhile, and a connection can reload the file when another opening
// changed it (refresh()). A track's written set of changes is in this
// opening's change log (change_log.h) before it is answered; a save that
// covers the log empties it, and the next opening folds the log of one that
// ended without.
//
// Each track keeps its media file's identity as the player last read or
// wrote it: a track whose file changed since (another program wrote it) has
// its tags read again before the player answers a read of it or writes it
// (freshen()).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/player/change_log.h"
#include "platform/player/file_identity.h"
#include "platform/player/itunes_interfaces.h"
#include "platform/player/library_file.h"
#include "platform/player/library_saver.h"
#include "platform/player/media_file_writer.h"
#include "platform/player/media_write_journal.h"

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
    std::vector<std::function<void(StoredTrack&)>> edits;
    TagFields fields = 0;  // the values the edits change
    // Cover images added by the set: where each waits (staged) and where it
    // goes once the media file holds it.
    std::vector<std::pair<std::string, std::string>> images;
    // The media file was there when the set began: if it is gone when the set
    // is written, the write fails rather than keep the values in the library
    // only.
    bool fileWasThere = false;
    // Some edit changes a value the media file does not hold: only the
    // change log's values record keeps it.
    bool beyondTheFile = false;
};

struct PlayerCore {
    PlayerCore();
    ~PlayerCore();

    std::atomic<int> liveObjects{0};

    std::mutex saving;
    std::mutex mediaWrites;
    // The journal of this opening's in-place media writes, made at the
    // first (guarded by mediaWrites).
    std::unique_ptr<MediaWriteJournal> journal;
    // This opening's change log, made at the first write (under mediaWrites
    // and mutex; read under either).
    std::unique_ptr<ChangeLog> changeLog;
    // Set as the player closes: the saver thread stops waiting for the
    // folder lock.
    std::atomic<bool> closing{false};

    mutable std::mutex mutex;
    LibraryModel library;
    std::string version = "8.2.0.23";
    std::int32_t playerState = kPlayerStateStopped;
    std::int32_t currentTrackId = 0;     // 0: none
    std::int32_t currentPlaylistId = 0;  // 0: none
    bool miniPlayer = false;
    bool shuffle = false;
    std::int32_t songRepeat = kRepeatOff;
    std::vector<FaultRule> faults;
    bool recording = false;
    std::vector<std::string> calls;
    // Changes not yet in the library file: the id of each changed track and
    // playlist with the number of the last change made to it.
    std::uint64_t changeCount = 0;
    std::unordered_map<std::int32_t, std::uint64_t> unsavedTracks, unsavedPlaylists;
    FileIdentity knownFile;  // the library file as this player last read or wrote it
    // Dead openings' change logs folded at open but not yet in a saved
    // library file: held (so no other opening folds them again) until a
    // save covers them.
    DeadChangeLogs adoptedLogs;
    // The track whose media file is being written: its file is not read
    // again meanwhile.
    std::int32_t trackBeingWritten = 0;

    // Every call begins here (lock held): records it and answers an injected
    // failure, or S_OK.
    HRESULT enter(const char* call, const std::string& detail = std::string());
    // A change to a track or playlist (lock held); the saver writes it soon.
    void trackChanged(std::int32_t trackId);
    void playlistChanged(std::int32_t playlistId);

    // Writes the library file when it lacks changes (no lock held). True
    // when the file holds every change made before the call; false also
    // when another opening held the folder for kFolderLockWait (less once
    // `giveUp` turns true): the change log keeps what was written.
    bool saveChanges(const std::atomic<bool>* giveUp = nullptr);
    // Reloads the library file when another opening of the folder changed it
    // (lock held); this player's unsaved changes are kept over it.
    void refresh();
    // Ends the saver and writes what is unsaved (no lock held).
    void close();

    // Reads the track's tags again when its media file changed since the
    // player last read or wrote it; a track that never kept its file's
    // identity takes it as it is (lock held). One stat.
    void freshen(StoredTrack& track);
    // Folds the change logs of openings that ended without saving into the
    // library and saves it (at open, the folder lock held, no lock held).
    void foldDeadChangeLogs();

    // Writes a track's set of changes into its media file and, once the file
    // holds them, into the library (no lock held). Refused: the library and
    // the file stay as they were.
    HRESULT writeTrackChanges(std::int32_t trackId, TrackChanges changes);

    // The play state (player state, current track and playlist) is kept in
    // the file "Player State.txt" beside the library, so that every process
    // that opens this player's folder sees the same playback, as every
    // connection to a real player reaches the one running player. Read
    // before each use, written after each change; a missing or unreadable
    // file reads as stopped.
    void loadPlayState();
    void savePlayState();
    // The version gates of the player's features.
    bool versionAtLeast(int major, int minor, int patch) const;

    LibrarySaver saver;
};

// Factories of the stand-in's objects; each returns one new reference.
IiTunes* newApplication(std::shared_ptr<PlayerCore> core);
IITPlaylist* newPlaylist(std::shared_ptr<PlayerCore> core, std::int32_t playlistId);
IITTrack* newTrack(std::shared_ptr<PlayerCore> core, std::int32_t trackId, std::int32_t playlistId);

}  // namespace kv::player
