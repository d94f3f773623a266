// How the stand-in player keeps its library: in its store, each change one
// transaction of the fields it changes; how a track's set of changes reaches
// its media file and then the store; and the library file written from the
// store when writes pause and at close.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/player/durable_file.h"
#include "platform/player/kill_points.h"
#include "platform/player/media_file_lock.h"
#include "platform/player/media_file_writer.h"
#include "platform/player/media_write_settlement.h"
#include "platform/player/stand_in_core.h"

namespace kv::player {

namespace fs = std::filesystem;

namespace {

// How long writes must pause before the library file is written, and the
// longest a change waits while writes go on.
constexpr auto kSaveWhenQuietFor = std::chrono::milliseconds(250);
constexpr auto kSaveAtTheLatestAfter = std::chrono::milliseconds(2000);

void removeStagedImages(const TrackChanges& changes) {
    for (const auto& image : changes.images) std::remove(image.first.c_str());
}

void tell(const std::string& what) {
    std::fprintf(stderr, "stand-in player: %s\n", what.c_str());
}

// The set's values over the track's.
void applyChanges(const TrackChanges& changes, StoredTrack* track) {
    const auto take = [&](TagFields field, auto member) {
        if (changes.fields & field) track->*member = changes.values.*member;
    };
    take(kTagName, &StoredTrack::name);
    take(kTagArtist, &StoredTrack::artist);
    take(kTagAlbumArtist, &StoredTrack::albumArtist);
    take(kTagAlbum, &StoredTrack::album);
    take(kTagGenre, &StoredTrack::genre);
    take(kTagComposer, &StoredTrack::composer);
    take(kTagComment, &StoredTrack::comment);
    take(kTagYear, &StoredTrack::year);
    take(kTagTrackNumber, &StoredTrack::trackNumber);
    take(kTagTrackCount, &StoredTrack::trackCount);
    take(kTagDiscNumber, &StoredTrack::discNumber);
    take(kTagDiscCount, &StoredTrack::discCount);
    if (changes.fields & kTagName) track->nameFromFile = false;
}

// Whether a refused write through a copy may have left the copy beside
// `file`: it is there, or its folder cannot be reached (the drive went).
bool copyMayBeLeft(const std::string& file) {
    struct stat info {};
    if (::lstat(mediaWriteCopyOf(file).c_str(), &info) == 0) return true;
    return errno != ENOENT || ::stat(fs::path(file).parent_path().c_str(), &info) != 0;
}

// A track whose media file carries tags shows its file's name when the file
// has no title, as players do. A written name the file's own name gives (or
// none) is that name: it leaves the file without a title, but where the file
// had that name as its title the last time the track showed it (an undo of a
// title that happened to be the file's name): the title comes back.
void deriveName(const std::string& file, StoredTrack* track) {
    const std::string fromFile = fs::path(file).stem().string();
    if (track->name && *track->name != fromFile) return;
    track->name = fromFile;
    track->nameFromFile = !track->fileNameWasTitle;
}

}  // namespace

// ---------------------------------------------------------------- core

PlayerCore::PlayerCore(std::string libraryFolder, std::unique_ptr<LibraryStore> libraryStore)
    : journalKeeper(*libraryStore, mutex),
      folder(std::move(libraryFolder)),
      store(std::move(libraryStore)),
      exporter(folder),
      saver([this] { return exportLibrary(); }, kSaveWhenQuietFor, kSaveAtTheLatestAfter) {}

PlayerCore::~PlayerCore() {
    close();
}

void PlayerCore::changed() {
    saver.changed();
}

HRESULT PlayerCore::storeFailure(const std::string& what) {
    tell(what + ": " + store->lastError().text);
    return store->failureResult();
}

bool PlayerCore::settleNotesOf(const std::string& file) {
    std::string said;
    const bool settled = settleMediaWritesOf(
        *store, file,
        [this](std::uint64_t device, std::uint64_t inode) {
            return store->locationsOfFile(device, inode);
        },
        &said);
    if (!said.empty()) std::fprintf(stderr, "stand-in player: %s", said.c_str());
    if (settled) changed();
    return settled;
}

bool PlayerCore::exportLibrary() {
    std::lock_guard<std::mutex> one(exporting);
    std::string error;
    std::vector<std::string> notes;
    const bool exported = exporter.exportWhenStale(&error, &notes);
    for (const std::string& note : notes) tell(note);
    if (exported) return true;
    tell("cannot write the library file: " + error);
    return false;
}

void PlayerCore::close() {
    closing = true;
    saver.stop();
    exportLibrary();
}

std::optional<StoredTrack> PlayerCore::readTrack(std::int32_t trackId, TrackParts parts) {
    std::optional<StoredTrack> track = store->track(trackId, parts);
    if (!track || trackId == trackBeingWritten) return track;
    const std::string file = taggedFileOf(*track);
    if (file.empty()) return track;
    const FileIdentity now = identityOf(file);
    // A file that is not there (a drive away) says nothing new: the identity
    // kept tells, when it comes back, whether it changed meanwhile. One the
    // store holds no identity of (a library built from a library file) has
    // never been read: its tags are read, never the library's values taken
    // for them.
    if (!now.exists) return track;
    const bool unchanged = track->fileIdentity && *track->fileIdentity == now;
    // A write that ended with its opening while the file's drive was away
    // is settled once the file is back: its copy beside the file goes.
    const bool copyLeft =
        store->hasMediaWrites() && ::access(mediaWriteCopyOf(file).c_str(), F_OK) == 0;
    if (unchanged && !copyLeft) return track;
    if (store->hasMediaWrites()) {
        // Another opening writing the file brings its values with its write;
        // the write of one that ended during it is settled first.
        const MediaFileLock settling(file, MediaFileLock::Mode::kExclusive,
                                     std::chrono::milliseconds(0));
        if (settling.busy()) return track;
        if (settleNotesOf(file)) return store->track(trackId, parts);
        if (unchanged) return track;
    }
    TrackUpdate update;
    update.identity = now;
    const MediaFileLock reading(file, MediaFileLock::Mode::kShared, std::chrono::milliseconds(0));
    if (reading.busy()) return track;
    StoredTrack fresh = *track;
    if (readMediaFile(file, &fresh)) {
        update.fields = kAllTagFields;
        update.values = fresh;
        copyTagValues(fresh, &*track);
    }
    track->fileIdentity = now;
    // Not stored (a full library folder): the next read looks again.
    store->updateTrack(trackId, update, Durability::kCommitted);
    if (update.fields != 0) changed();
    return track;
}

HRESULT PlayerCore::writeTrackChanges(std::int32_t trackId, TrackChanges changes) {
    std::lock_guard<std::mutex> oneWrite(mediaWrites);
    const auto trackNow = [&]() -> std::optional<StoredTrack> {
        std::lock_guard<std::mutex> lock(mutex);
        return store->track(trackId);
    };
    std::optional<StoredTrack> first = trackNow();
    if (!first) {
        removeStagedImages(changes);
        return kITUNES_E_OBJECTDELETED;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        trackBeingWritten = trackId;
    }
    struct WriteEnds {
        PlayerCore& core;
        ~WriteEnds() {
            std::lock_guard<std::mutex> lock(core.mutex);
            core.trackBeingWritten = 0;
        }
    } writeEnds{*this};

    // Another opening's write of the file goes first; the track is read
    // after it.
    MediaFileLock fileLock;
    if (const std::string location = taggedFileOf(*first); !location.empty()) {
        fileLock = MediaFileLock(location, MediaFileLock::Mode::kExclusive, kStoreBusyWait);
        if (fileLock.busy()) {
            removeStagedImages(changes);
            tell("refused a write of " + location + ": another opening of the library writes it");
            return kE_FAIL;
        }
        // A write of the file an opening began after this one opened, and
        // that ended with it, is settled first (a tag it tore is mended).
        if (fileLock.held()) {
            std::lock_guard<std::mutex> lock(mutex);
            settleNotesOf(location);
        }
    }
    std::optional<StoredTrack> current = trackNow();
    if (!current) {
        removeStagedImages(changes);
        return kITUNES_E_OBJECTDELETED;
    }
    StoredTrack before = std::move(*current);

    // A file another program wrote since the player last read it, or one it
    // never read (a library built from a library file), gives its values
    // first: the set changes only its own fields.
    const std::string file = taggedFileOf(before);
    const FileIdentity found = file.empty() ? FileIdentity{} : identityOf(file);
    bool readAgain = false;
    if (!file.empty() && found.exists && (!before.fileIdentity || *before.fileIdentity != found))
        readAgain = readMediaFile(file, &before);
    if (!file.empty()) before.fileIdentity = found;
    StoredTrack after = before;
    applyChanges(changes, &after);
    if (!file.empty() && (changes.fields & kTagName)) deriveName(file, &after);

    // The journal's keeper notes the write in the store, synced, before the
    // file is touched.
    journalKeeper.beginWrite(trackId, found, changes.images);
    TrackUpdate update;
    update.fields = changes.fields | (readAgain ? kAllTagFields : 0);
    update.values = after;
    MediaWrite write;
    write.fields = changes.fields;
    for (const auto& image : changes.images) write.addedImages.push_back(image.first);
    std::string reason;
    FileIdentity written = found;
    MediaFileLock replacement;  // the file a copy put in place, held until recorded
    const HRESULT result = writeMediaFile(after, write, &reason, file.empty() ? nullptr : &journal,
                                          &written, &replacement);
    const std::int64_t noteId = journalKeeper.noteId();
    if (failed(result)) {
        removeStagedImages(changes);
        tell("refused a write of track " + std::to_string(trackId) + ": " + reason);
        // The values read again stay: they are the file's. A write whose
        // torn tag could not be put back keeps its note for the mend.
        TrackUpdate kept;
        if (readAgain) {
            kept.fields = kAllTagFields;
            kept.values = before;
            kept.identity = found;
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (noteId != 0 && copyMayBeLeft(file)) {
            // Its drive went during the write: the note stays, and whoever
            // finds the folder back removes the copy.
            tell("the write of " + file + " stays noted until its folder is back");
            if (readAgain && !store->updateTrack(trackId, kept, Durability::kCommitted))
                tell("cannot store the values of " + file +
                     " read again: " + store->lastError().text);
        } else if (noteId != 0 && !journal.refusedLast()) {
            if (!store->endMediaWrite(noteId, trackId, kept, Durability::kCommitted))
                tell("cannot end the refused write of " + file + ": " + store->lastError().text +
                     "; the next opening reads the file again");
        } else if (readAgain && !store->updateTrack(trackId, kept, Durability::kCommitted)) {
            tell("cannot store the values of " + file + " read again: " + store->lastError().text);
        }
        return result;
    }
    if (!file.empty()) killPointAfter("MediaFile::written");

    // The images take their places: with a media file, its note names them;
    // without, before the values name them.
    std::vector<std::string> placed;
    for (const auto& [staged, final] : changes.images) {
        const int error = renameDurably(staged, final);
        std::error_code ec;
        // Renamed, only its folder not synced: the image is in place.
        const bool inPlace = error == 0 || (!fs::exists(staged, ec) && fs::exists(final, ec));
        if (error != 0)
            tell((inPlace ? "cannot sync the folder of the cover image "
                          : "cannot put the cover image ") +
                 final + (inPlace ? "" : " in place") + ": " + std::strerror(error));
        if (inPlace) placed.push_back(final);
    }
    update.addedArtwork = placed;
    if (!file.empty()) update.identity = written;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (noteId == 0) {
            // No file holds these values: synced, or the set is refused.
            if (!store->updateTrack(trackId, update, Durability::kSynced)) {
                for (const std::string& image : placed) std::remove(image.c_str());
                return storeFailure("cannot store the values of track " + std::to_string(trackId));
            }
        } else if (!store->endMediaWrite(noteId, trackId, update, Durability::kCommitted)) {
            // The file holds them; its note has the next opening read them.
            tell("cannot store the values written into " + file + ": " + store->lastError().text +
                 "; the next opening reads them from the file");
        }
        changed();
    }
    killPointAfter("LibraryStore::values");
    return kS_OK;
}

}  // namespace kv::player
