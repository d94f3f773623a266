#pragma once
// LibraryStore: the stand-in player's library as it lives on disk, and the
// player's one record of it: a SQLite database in the library folder,
// "Player Library.sqlite", in write-ahead-log mode, that every opening of
// the folder (the program, the player program, a test's player side) shares
// and changes field by field, each change one transaction. The library file
// "iTunes Music Library.xml" is only its export for other programs
// (library_export.h).
//
// What a write makes durable before it returns (`Durability`):
//   kSynced     the commit is synced to disk: a power cut keeps it;
//   kCommitted  the commit is in the log: the process's end, however it
//               ends, keeps it; the next synced commit or checkpoint takes it
//               to the disk. For values a media file holds as well.
//
// A media file write is noted as an intent (its file, the file's identity
// before, the copy the write may leave, the cover images it stages), synced
// before the file is touched, and ended in the transaction that stores the
// values written; an opening that finds an intent whose writer is gone
// settles it (media_write_settlement.h).
//
// Opening: a folder without a store takes its library file (an older
// player's, or the export of a store that was lost) into a new store, whose
// generation goes on from the file's. A library file that is not the one
// the store last wrote (library_store_take_in.cpp) is compared with the
// store before anything writes the file again: one newer than the store
// (the store went back to an older state) or changed by hand since the
// store wrote it is taken in whole; an older one, one of another library or
// one that does not read is kept aside under a name that says so. A
// store that SQLite finds damaged, or that is empty, is kept aside under a
// name that says so ("Player Library (damaged <when>).sqlite"), named in
// `OpenReport`, and a new one is built from the library file; the caller
// reads the media files again (their identities tell which changed). So is
// a store whose header SQLite would refuse, whose file is not a whole
// number of pages, or one of whose pages that hold data reads cut short or
// as zeros; its notes of media file writes are carried into the new store.
// What SQLite's shell or another SQLite program wrote, checkpointed or
// vacuumed into the store is the store's own: only SQLite's check and
// these judge its pages.
//
// Its log: every write also counts the store's mark (SQLite's user version
// field of the store's header, started at random by a new store), so that
// the store's file and each commit in its log say where they stand. An
// opening alone with the store reads the log before SQLite does
// (write_ahead_log.h): one whose commits do not follow on from the store's
// file is kept aside, not replayed; one that held commits SQLite cannot take
// is kept aside as found and only its sound part left to SQLite. Another
// program's commits count no mark: marks only ever follow on. An index left
// without its log tells what the log held: every frame in the store's file
// (checkpointed), or the log kept aside (its salts) by an opening that ended
// before it said so; else changes are lost, and said. A log left where its
// store was deleted is kept aside and named when a new store is built.
//
// A read-only folder whose store was closed cleanly (no log beside it)
// opens its store as it is, read only: every write is refused. It shows
// what the store holds now: once another opening wrote the store (its log is
// there, or its file changed), the next read opens it again, through the log.
//
// Threads: one connection, used under its owner's lock (the player's core
// lock; the exporter has a connection of its own). Other openings wait for
// each other only while one commits, at most kStoreBusyWait.
//
// Failure: every call answers false (or nothing) when SQLite fails, and
// lastError() tells why, with the system's errno where there is one, so
// that a full or read-only library folder can be told apart from anything
// else.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/player/file_identity.h"
#include "platform/player/hresult.h"
#include "platform/player/library_file.h"
#include "platform/player/tag_fields.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kv::player {

extern const char* const kLibraryStoreName;  // "Player Library.sqlite"
// The version a new library tells until one is set.
extern const char* const kNewLibraryVersion;

// How long a write waits for another opening's commit before it fails.
constexpr std::chrono::milliseconds kStoreBusyWait{3000};

enum class Durability { kSynced, kCommitted };

struct StoreError {
    std::string text;     // what failed, in words
    int systemError = 0;  // the errno behind it, when the system said one
    bool busy = false;    // another opening held the store for kStoreBusyWait
};

// What opening the store found, for the opening's log.
struct StoreOpenReport {
    bool created = false;          // a new store was made
    bool fromLibraryFile = false;  // ... from the folder's library file
    // A damaged store was kept aside: why, and the name it has now.
    std::string damage;
    std::string keptAs;
    // After that, a library file that could not be read either was kept
    // aside, and the library starts empty.
    std::string libraryFileDamage;
    std::string libraryFileKeptAs;
    // The change logs of an earlier player were taken in (their files are to
    // be read again), and what was said of them.
    bool tookEarlierLogs = false;
    std::string earlierLogs;
    int systemError = 0;  // the errno of an opening that failed, when one was

    // Found before SQLite read the store's files (an opening alone with the
    // store). Its write-ahead log was not the store's own (a store put back
    // from a copy beside the log of a later or earlier state of it): kept
    // aside whole, not taken in. Or it held changes SQLite cannot take
    // (damaged, cut short, or gone while the index of its changes stayed):
    // kept aside as found, and only its sound part taken in, so the store
    // may lack changes its export holds. Why, and the name the log kept
    // aside has now (none for a log that is gone).
    std::string logNotItsOwn;
    std::string logDamage;
    std::string logKeptAs;
    // Its log was gone and its index left, and the log is kept aside under
    // this name (an opening setting it aside ended before it said so).
    std::string logFoundAside;
    // A store was built where there was none, and the log left by the store
    // that was there (deleted by hand) is kept aside under this name.
    std::string orphanedLogKeptAs;
    // Notes of media file writes read from a damaged store before it was
    // kept aside and carried into the new one, whose opening settles them
    // (a torn tag mended) as after a kill.
    int carriedMediaWrites = 0;
    // ---- the store against its library file and the media files
    // A library file that is not the one the store last wrote (newer than
    // the store, changed by hand, older, of another library, unreadable):
    // what the store took in from it, or that it was kept aside and where,
    // in words (lines).
    std::string tookFromLibraryFile;
    // Such a file the store did not take whole, or one holding numbers no
    // field can hold: kept aside under this name.
    std::string libraryFileKeptAsideAs;
    // ... or, when it could not be kept aside, left in place and not to be
    // written over: why, in words (the export refuses with it).
    std::string libraryFileLeftInPlace;
    // The media files read again because they changed since the store last
    // saw them (set by the player's opening).
    int mediaFilesReadAgain = 0;
};

// Which parts of a track a read brings: its values alone (the common read),
// or also its artwork files and the keys the player keeps as read.
enum class TrackParts { kValues, kWhole };

// A change of a track's stored values: the fields of `fields` take the
// values of `values` (a name also takes values.nameFromFile), `identity`
// (when set) becomes the track's file identity, `other` (when set) the keys
// the player keeps as read, whole, and `addedArtwork` joins its cover
// images.
struct TrackUpdate {
    TagFields fields = 0;
    StoredTrack values;
    std::optional<FileIdentity> identity;
    std::optional<Plist> other;
    std::vector<std::string> addedArtwork;
};

// A media file write under way: noted before the file is touched.
struct MediaWriteIntent {
    std::int64_t writeId = 0;  // given by the store
    std::int32_t trackId = 0;
    std::string file;      // the file written (a link's target)
    FileIdentity before;   // the file's identity before the write
    std::string copyPath;  // the copy the write may make beside it
    // Cover images waiting to join the track: staged path, final path.
    std::vector<std::pair<std::string, std::string>> stagedImages;
    // A write in place: its journal entry as rendered (media_journal_entry.h),
    // the bytes it overwrites; empty for a write through a copy.
    std::string journal;
};

class LibraryStore {
public:
    // Opens the store of `folder` (made when there is none, see above).
    // Null with the reason when it cannot be opened or made.
    static std::unique_ptr<LibraryStore> open(const std::string& folder, StoreOpenReport* report,
                                              std::string* error);
    // Another connection to the store of `folder` that an opening of this
    // process has opened (and checked) already.
    static std::unique_ptr<LibraryStore> attach(const std::string& folder, std::string* error);
    ~LibraryStore();
    LibraryStore(const LibraryStore&) = delete;
    LibraryStore& operator=(const LibraryStore&) = delete;

    const std::string& folder() const { return folder_; }
    const StoreError& lastError() const { return error_; }
    // The last failure as the player answers it: its library folder full or
    // not writable, or E_FAIL.
    HRESULT failureResult() const {
        return error_.systemError != 0 ? libraryHresultFromErrno(error_.systemError) : kE_FAIL;
    }

    // ---- tracks
    std::optional<StoredTrack> track(std::int32_t trackId, TrackParts parts = TrackParts::kValues);
    std::int32_t trackCount();
    // The track at `position` (1-based) of the library order.
    std::optional<std::int32_t> trackAt(std::int32_t position);
    std::optional<std::int32_t> trackByPersistentId(std::uint64_t persistentId);
    // The first file track (in library order) whose location is `path`.
    std::optional<std::int32_t> trackByLocation(const std::string& path);
    // The locations of the file tracks whose file, as the player last saw it,
    // is the file `device` and `inode` name.
    std::vector<std::string> locationsOfFile(std::uint64_t device, std::uint64_t inode);
    // Every track in library order; `each` answers false to stop.
    bool forEachTrack(TrackParts parts, const std::function<bool(StoredTrack&)>& each);
    // The same with each track's id, kind, location and file identity alone
    // (a look at every media file, cheap at any size).
    bool forEachTrackFile(const std::function<bool(StoredTrack&)>& each);
    std::uint64_t newPersistentId();

    // ---- playlists (the master playlist "Library" lists every track in
    // library order; its items are not stored apart)
    // `whole`: with its items and the keys the player keeps as read.
    std::optional<StoredPlaylist> playlist(std::int32_t playlistId, bool whole = false);
    std::int32_t playlistCount();
    std::optional<std::int32_t> playlistAt(std::int32_t position);
    std::optional<std::int32_t> playlistByPersistentId(std::uint64_t persistentId);
    std::int32_t masterPlaylistId();
    std::int32_t playlistItemCount(std::int32_t playlistId);
    std::optional<std::int32_t> playlistItemAt(std::int32_t playlistId, std::int32_t position);
    bool playlistHolds(std::int32_t playlistId, std::int32_t trackId);
    bool forEachPlaylist(bool whole, const std::function<bool(StoredPlaylist&)>& each);

    // ---- changes, each one transaction
    // Adds the tracks at the end of the library; ids and persistent ids are
    // given where 0 (written back into `tracks`).
    bool addTracks(std::vector<StoredTrack>* tracks, Durability durability);
    bool addPlaylist(StoredPlaylist* playlist, Durability durability);
    // Appends the tracks `trackIds` to the playlist; an id 0 stands for the
    // next of `joining`, tracks that join the library first (their ids and
    // persistent ids written back into both).
    bool addToPlaylist(std::int32_t playlistId, std::vector<std::int32_t>* trackIds,
                       std::vector<StoredTrack>* joining, Durability durability);
    bool updateTrack(std::int32_t trackId, const TrackUpdate& update, Durability durability);

    // ---- media file writes
    // Notes the intent, synced; its writeId is set.
    bool beginMediaWrite(MediaWriteIntent* intent);
    // Ends it: with the values written (one transaction), or as refused.
    bool endMediaWrite(std::int64_t writeId, std::int32_t trackId, const TrackUpdate& update,
                       Durability durability);
    bool abandonMediaWrite(std::int64_t writeId);
    // Notes writes found in another store (one found damaged), synced in one
    // transaction, each with a writeId of this store.
    bool carryMediaWrites(const std::vector<MediaWriteIntent>& intents);
    // The write failed and its old bytes could not be put back: the note
    // stays, with its journal entry marked so (synced).
    bool refuseMediaWrite(std::int64_t writeId, const std::string& journal);
    std::vector<MediaWriteIntent> mediaWrites();
    std::optional<MediaWriteIntent> mediaWrite(std::int64_t writeId);
    // Whether any write is noted, without reading the notes.
    bool hasMediaWrites();

    // ---- the library's own values
    std::uint64_t libraryPersistentId();
    std::string versionText();
    bool setVersionText(const std::string& text);
    // "state track playlist", as the play state is kept.
    std::string playState();
    bool setPlayState(const std::string& state);
    // The keys of the library file's top level the player keeps as read.
    Plist rootKeys();

    // ---- the export: the store's change count, and the one the library
    // file was last written from, with the file's identity as written.
    std::int64_t generation();
    // The generation with its mark (library_file.h), as an export shows it.
    StoreMark mark();
    std::int64_t exportedGeneration();
    std::optional<FileIdentity> exportIdentity();
    bool recordExport(const StoreMark& mark, const FileIdentity& identity);
    // An export about to be put in place, noted in a synced transaction of
    // its own before its rename: its mark, its file as written (identity)
    // and its bytes' digest (byte_digest.h). A file in place that is still
    // one of the latest kOwnExportsNoted exports as written (one killed
    // before its record, put in place after the store moved on) is the
    // store's own: the take-in passes it over. A copy of one put back (a
    // user's backup) is another file, and an edited one has other bytes.
    static constexpr int kOwnExportsNoted = 16;
    bool noteOwnExport(const StoreMark& mark, const FileIdentity& file, std::uint64_t digest);
    // A library file in place that the store did not write (newer than the
    // store, edited by hand, ...) is taken in or kept aside before anything
    // writes the file again, and `report` says which
    // (library_store_take_in.cpp): at every opening, and by every export.
    // One the store cannot compare or take in now (busy, full) is kept aside
    // by an opening; an export leaves it in place, and does not replace it,
    // so that its retries do not keep copies aside again and again.
    enum class WhenTakeInFails { kKeepAside, kLeaveInPlace };
    void takeInNewerLibraryFile(StoreOpenReport* report,
                                WhenTakeInFails failing = WhenTakeInFails::kKeepAside);

    // Reads run in one snapshot between these (the export's view).
    bool beginRead();
    void endRead();
    // The write lock, held across a step outside the store (the export's
    // rename) so that writers of the same kind go one at a time.
    bool beginWrite(Durability durability);
    bool commit();
    void rollback();

private:
    LibraryStore(std::string folder, sqlite3* db);
    // What a damaged store the build replaces still says (0 where it does
    // not read): its generation, and the library's persistent id, which the
    // new store keeps (rather than the library file's, or a new one where
    // that does not read either).
    struct StoreHistory {
        std::int64_t generation = 0;
        std::uint64_t libraryPersistentId = 0;
    };
    static bool build(const std::string& folder, bool afterDamage, StoreHistory history,
                      StoreOpenReport* report, std::string* error);
    bool fill(LibraryModel& model);
    static std::vector<MediaWriteIntent> notesOfDamagedStore(const std::string& folder, sqlite3* db,
                                                             StoreHistory* history);
    // A store opened as a file nothing changes that another opening changed
    // since is opened again, once no read of it is under way
    // (library_store_open.cpp); `fresh` takes the connection's place.
    void followChanges();
    void replaceConnection(sqlite3* fresh, const FileIdentity& file);

    class Statement;
    Statement& statement(const char* sql);
    // Runs one statement, prepared once (`sql` a literal); exec() runs any
    // text, prepared each time.
    bool run(const char* sql);
    bool exec(const char* sql);
    bool fail(const std::string& what);
    bool setDurability(Durability durability);
    // A transaction around `body`; false (rolled back) when any step fails.
    // `changesExport`: the change shows in the library file (counted).
    bool write(Durability durability, bool changesExport, const std::function<bool()>& body);
    bool bumpGeneration();
    // The store's mark (see Opening): counted by every write, started at
    // random by a new store.
    bool countMark();
    bool startMarks();
    bool insertMediaWrite(MediaWriteIntent* intent);
    bool renewGenerationMark();

    // ---- the library file against the store (library_store_take_in.cpp)
    struct TakenIn;
    // What a new store was built from: the library file (its identity when
    // read, and the store mark it carries), and the generation it goes on
    // from (the file's, or the damaged store's it replaces when later).
    // A file holding numbers no field can hold is kept aside, and `report`
    // names it (the export writes the file again).
    bool rememberBuiltFrom(const LibraryModel& model, const FileIdentity& file,
                           std::int64_t historyGeneration, StoreOpenReport* report);
    bool takeIn(LibraryModel& file, bool whole, TakenIn* taken);
    bool isOwnExport(const StoreMark& mark, const FileIdentity& file, std::uint64_t digest);
    bool takeInTrack(const StoredTrack& inFile, bool whole, TakenIn* taken);
    bool takeInPlaylist(const StoredPlaylist& theirs, bool whole, TakenIn* taken);
    bool setPlaylistValues(std::int32_t playlistId, const std::string& name, const Plist& other);
    std::optional<std::string> metaText(const char* key);
    std::int64_t metaNumber(const char* key, std::int64_t otherwise = 0);
    bool setMeta(const char* key, const std::string& value);
    bool setMeta(const char* key, std::int64_t value);
    std::int32_t nextId();
    bool insertTrack(StoredTrack* track, std::int32_t position);
    bool insertPlaylist(StoredPlaylist* playlist, std::int32_t position);
    bool applyUpdate(std::int32_t trackId, const TrackUpdate& update);
    StoredTrack readTrackRow(sqlite3_stmt* row, TrackParts parts);
    // Changes whenever the store changed, by this connection or another.
    std::uint64_t changeStamp();
    StoredPlaylist readPlaylistRow(sqlite3_stmt* row, bool whole);
    bool appendTracks(std::vector<StoredTrack>* tracks);
    bool appendPlaylistItem(std::int32_t playlistId, std::int32_t trackId);
    std::optional<std::int32_t> lastPlaylistPosition();

    const std::string folder_;
    sqlite3* db_;
    int holdFd_ = -1;  // the store's file, held shared while it is open
    // A store opened as a file nothing changes (a read-only folder, no log):
    // the store's file as it was opened, and the connections given up for
    // newer ones (a use of their statements may still be open up the stack).
    bool unchanging_ = false;
    FileIdentity unchangingAs_;
    struct Retired;
    std::vector<std::unique_ptr<Retired>> retired_;
    std::vector<std::unique_ptr<Statement>> statements_;
    std::unique_ptr<Statement> unprepared_;  // the last statement that did not prepare
    // Track changes, one statement per set of fields they change.
    std::unordered_map<std::uint32_t, std::unique_ptr<Statement>> updates_;
    std::optional<Durability> durability_;
    // The last track read (its values alone), and the store's change stamp
    // then.
    std::optional<StoredTrack> lastTrack_;
    std::uint64_t lastTrackStamp_ = 0;
    std::uint64_t idSequence_ = 0;
    StoreError error_;
};

}  // namespace kv::player
