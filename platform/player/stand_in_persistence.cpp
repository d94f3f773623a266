// How the stand-in player keeps its library: in memory, written to the
// library file when writes pause and at close, reloaded when another opening
// of the folder wrote it; every written set of changes in the change log
// before it is answered, folded in by the next opening when this one ends
// without saving; and how a track's set of changes reaches its media file
// and then the library.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/player/change_log_fold.h"
#include "platform/player/durable_file.h"
#include "platform/player/folder_lock.h"
#include "platform/player/kill_points.h"
#include "platform/player/media_file_writer.h"
#include "platform/player/stand_in_core.h"

namespace kv::player {

namespace fs = std::filesystem;

namespace {

// How long writes must pause before the library file is written, and the
// longest a change waits while writes go on.
constexpr auto kSaveWhenQuietFor = std::chrono::milliseconds(250);
constexpr auto kSaveAtTheLatestAfter = std::chrono::milliseconds(2000);

std::unordered_set<std::int32_t> idsOf(const std::unordered_map<std::int32_t, std::uint64_t>& map) {
    std::unordered_set<std::int32_t> ids;
    for (const auto& entry : map) ids.insert(entry.first);
    return ids;
}

void forgetSavedUpTo(std::unordered_map<std::int32_t, std::uint64_t>* unsaved, std::uint64_t upTo) {
    for (auto it = unsaved->begin(); it != unsaved->end();)
        it = it->second <= upTo ? unsaved->erase(it) : std::next(it);
}

void removeStagedImages(const TrackChanges& changes) {
    for (const auto& image : changes.images) std::remove(image.first.c_str());
}

ChangeRecord recordOf(ChangeRecord::Kind kind, const StoredTrack& track) {
    ChangeRecord record;
    record.kind = kind;
    if (kind == ChangeRecord::Kind::kValues) {
        record.track = track;
        record.track.other = Plist::makeDict();  // not the log's business
    } else {
        record.track.persistentId = track.persistentId;
        record.track.location = track.location;
    }
    return record;
}

void tell(const std::string& what) { std::fprintf(stderr, "stand-in player: %s\n", what.c_str()); }

}  // namespace

PlayerCore::PlayerCore()
    : saver([this] { return saveChanges(&closing); }, kSaveWhenQuietFor, kSaveAtTheLatestAfter) {}

PlayerCore::~PlayerCore() { close(); }

void PlayerCore::trackChanged(std::int32_t trackId) {
    unsavedTracks[trackId] = ++changeCount;
    saver.changed();
}

void PlayerCore::playlistChanged(std::int32_t playlistId) {
    unsavedPlaylists[playlistId] = ++changeCount;
    saver.changed();
}

void PlayerCore::refresh() {
    const FileIdentity now = identityOf(library.xmlPath());
    if (now == knownFile) return;
    knownFile = now;
    if (!now.exists) return;  // gone: the next save writes it again
    LibraryModel disk;
    std::string error;
    // A file that cannot be read now is left to the next save, which writes
    // this player's library over it.
    if (!disk.load(library.folder(), &error)) return;
    if (!unsavedTracks.empty() || !unsavedPlaylists.empty())
        disk.keepChangesOf(library, idsOf(unsavedTracks), idsOf(unsavedPlaylists));
    library = std::move(disk);
}

void PlayerCore::freshen(StoredTrack& track) {
    if (track.kind != kTrackKindFile || track.location.empty() || track.trackId == trackBeingWritten ||
        !carriesTags(track.location))
        return;
    const FileIdentity now = identityOf(track.location);
    if (track.fileIdentity && *track.fileIdentity != now && now.exists) readMediaFile(track.location, &track);
    // Not a change to save: the file says it again whenever the library
    // file lacks it.
    track.fileIdentity = now;
}

bool PlayerCore::saveChanges(const std::atomic<bool>* giveUp) {
    std::lock_guard<std::mutex> oneSave(saving);
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (unsavedTracks.empty() && unsavedPlaylists.empty() && adoptedLogs.empty()) return true;
        folder = library.folder();
    }
    const FolderLock folderLock(folder, kFolderLockWait, giveUp);
    if (!folderLock.held()) {
        tell("cannot save the library now: another opening of " + folder +
             " holds it; the change log keeps what was written");
        return false;
    }
    std::string text;
    std::uint64_t upTo = 0, logMark = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        refresh();
        if (unsavedTracks.empty() && unsavedPlaylists.empty() && adoptedLogs.empty()) return true;
        library.versionText = version;
        text = library.render();
        upTo = changeCount;
        if (changeLog) logMark = changeLog->mark();
    }
    // The text is written without the lock, so the player answers calls
    // while it is written.
    std::string error;
    const bool saved = writeLibraryFile(folder, text, &error);
    text = std::string();
    std::lock_guard<std::mutex> lock(mutex);
    if (!saved) {
        tell("cannot save the library: " + error);
        return false;
    }
    knownFile = identityOf(folder + "/" + kLibraryFileName);
    forgetSavedUpTo(&unsavedTracks, upTo);
    forgetSavedUpTo(&unsavedPlaylists, upTo);
    // The library file holds what the logs held.
    if (changeLog) changeLog->emptyIfCovered(logMark);
    adoptedLogs.remove();
    return unsavedTracks.empty() && unsavedPlaylists.empty();
}

void PlayerCore::close() {
    closing = true;
    saver.stop();
    saveChanges();
}

void PlayerCore::foldDeadChangeLogs() {
    std::string problems;
    DeadChangeLogs dead = DeadChangeLogs::take(library.folder(), &problems);
    if (!problems.empty()) tell(problems);
    if (dead.empty()) return;
    problems.clear();
    const std::unordered_set<std::int32_t> changed = foldChangeRecords(dead.records(), &library, &problems);
    if (!problems.empty()) tell(problems);
    std::string error;
    library.versionText = version;
    if (writeLibraryFile(library.folder(), library.render(), &error)) {
        knownFile = identityOf(library.xmlPath());
        dead.remove();
        return;
    }
    // Kept, and held, until a save of this opening holds them.
    tell("cannot save the library after taking in the change logs of openings that ended: " + error);
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::int32_t id : changed) trackChanged(id);
    adoptedLogs = std::move(dead);
}

HRESULT PlayerCore::writeTrackChanges(std::int32_t trackId, TrackChanges changes) {
    std::lock_guard<std::mutex> oneWrite(mediaWrites);
    StoredTrack before;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const StoredTrack* track = library.trackById(trackId);
        if (!track) {
            removeStagedImages(changes);
            return kITUNES_E_OBJECTDELETED;
        }
        before = *track;
        trackBeingWritten = trackId;
        if (!journal) journal = std::make_unique<MediaWriteJournal>(library.folder());
        if (!changeLog) changeLog = std::make_unique<ChangeLog>(library.folder());
    }
    struct WriteEnds {
        PlayerCore& core;
        ~WriteEnds() {
            std::lock_guard<std::mutex> lock(core.mutex);
            core.trackBeingWritten = 0;
        }
    } writeEnds{*this};

    // A file another program wrote since the player last read it gives its
    // values first: the set changes only its own fields.
    const std::string file = taggedFileOf(before);
    const FileIdentity found = file.empty() ? FileIdentity{} : identityOf(file);
    bool readAgain = false;
    if (!file.empty() && before.fileIdentity && *before.fileIdentity != found)
        readAgain = readMediaFile(file, &before);
    if (!file.empty()) before.fileIdentity = found;
    StoredTrack changed = before;
    for (const auto& edit : changes.edits) edit(changed);

    // The file's write, with its intent in the log first.
    FileIdentity written = found;
    if (!file.empty()) {
        ChangeRecord intent = recordOf(ChangeRecord::Kind::kIntent, before);
        intent.before = found;
        intent.copyPath = mediaWriteCopyOf(file);
        intent.stagedImages = changes.images;
        if (const int error = changeLog->append(std::move(intent), true)) {
            removeStagedImages(changes);
            tell("cannot note the write of " + file + " in the change log: " + std::strerror(error));
            return hresultFromErrno(error);
        }
        killPointAfter("ChangeLog::intent");
    }
    MediaWrite write;
    write.fields = changes.fields;
    for (const auto& image : changes.images) write.addedImages.push_back(image.first);
    std::string reason;
    const HRESULT result =
        writeMediaFile(changed, write, changes.fileWasThere, &reason, journal.get(), &written);
    if (failed(result)) {
        removeStagedImages(changes);
        if (!file.empty()) changeLog->append(recordOf(ChangeRecord::Kind::kAbandoned, before), false);
        tell("refused a write of track " + std::to_string(trackId) + ": " + reason);
        std::lock_guard<std::mutex> lock(mutex);
        // The values read again stay: they are the file's.
        if (StoredTrack* track = library.trackById(trackId); track && readAgain) {
            copyTagValues(before, track);
            track->fileIdentity = before.fileIdentity;
        }
        return result;
    }
    if (!file.empty()) killPointAfter("MediaFile::written");
    const auto placeImages = [&changes] {
        for (const auto& [staged, final] : changes.images)
            if (const int error = renameDurably(staged, final))
                tell("cannot put the cover image " + final + " in place: " + std::strerror(error));
    };
    // With a media file, its intent names them; without, the values record
    // comes first.
    if (!file.empty()) placeImages();

    std::lock_guard<std::mutex> lock(mutex);
    StoredTrack* track = library.trackById(trackId);
    if (!track) return kITUNES_E_OBJECTDELETED;
    // Applied to the track as it is now: a reload may have brought another
    // opening's values for the fields this set does not touch.
    StoredTrack updated = *track;
    if (readAgain) copyTagValues(before, &updated);
    for (const auto& edit : changes.edits) edit(updated);
    if (!file.empty()) updated.fileIdentity = written;
    ChangeRecord values = recordOf(ChangeRecord::Kind::kValues, updated);
    // Later than the values it replaces (whatever a library file says).
    values.timeNs = updated.changedNs < std::numeric_limits<std::int64_t>::max()
                        ? updated.changedNs + 1
                        : updated.changedNs;
    std::int64_t stamped = 0;
    // Values the media file holds need no sync of their own: the intent is
    // synced, and an opening that finds it without its values record reads
    // the file again. Values only the log keeps are synced, and so are those
    // of a track the saved library may not hold yet (added, or changed,
    // since its last save).
    const bool onlyTheLogKeeps =
        file.empty() || changes.beyondTheFile || unsavedTracks.count(trackId) != 0;
    const int noted = changeLog->append(std::move(values), onlyTheLogKeeps, &stamped);
    updated.changedNs = stamped;
    if (const int error = noted) {
        if (file.empty()) {
            // Nothing else holds these values: the set is refused.
            tell("cannot note the values of track " + std::to_string(trackId) +
                 " in the change log: " + std::strerror(error));
            removeStagedImages(changes);
            return hresultFromErrno(error);
        }
        // The file holds them; its intent has the next opening read them.
        tell("cannot note the values written into " + file + " in the change log: " +
             std::strerror(error) + "; the next opening reads them from the file");
    }
    if (file.empty()) placeImages();
    *track = std::move(updated);
    trackChanged(trackId);
    killPointAfter("ChangeLog::values");
    return kS_OK;
}

}  // namespace kv::player
