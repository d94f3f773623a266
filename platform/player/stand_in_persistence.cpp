// How the stand-in player keeps its library: in memory, written to the
// library file when writes pause and at close, reloaded when another opening
// of the folder wrote it; and how a track's set of changes reaches its media
// file and then the library.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform/player/media_file_writer.h"
#include "platform/player/stand_in_core.h"

namespace kv::player {

namespace fs = std::filesystem;

namespace {

// How long writes must pause before the library file is written, and the
// longest a change waits while writes go on.
constexpr auto kSaveWhenQuietFor = std::chrono::milliseconds(250);
constexpr auto kSaveAtTheLatestAfter = std::chrono::milliseconds(2000);

// Serialises the saves of every process that opens the folder, so that a
// save that takes in another's changes is not overtaken by a third.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FolderLock() {
        if (fd_ < 0) return;
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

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

}  // namespace

FileIdentity identityOf(const std::string& path) {
    FileIdentity identity;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return identity;
    identity.exists = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = static_cast<std::uint64_t>(info.st_size);
    identity.modifiedNs =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return identity;
}

PlayerCore::PlayerCore()
    : saver([this] { return saveChanges(); }, kSaveWhenQuietFor, kSaveAtTheLatestAfter) {}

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

bool PlayerCore::saveChanges() {
    std::lock_guard<std::mutex> oneSave(saving);
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (unsavedTracks.empty() && unsavedPlaylists.empty()) return true;
        folder = library.folder();
    }
    FolderLock folderLock(folder);
    std::string text;
    std::uint64_t upTo = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        refresh();
        if (unsavedTracks.empty() && unsavedPlaylists.empty()) return true;
        library.versionText = version;
        text = library.render();
        upTo = changeCount;
    }
    // The text is written without the lock, so the player answers calls
    // while it is written.
    std::string error;
    const bool saved = writeLibraryFile(folder, text, &error);
    text = std::string();
    std::lock_guard<std::mutex> lock(mutex);
    if (!saved) {
        std::fprintf(stderr, "stand-in player: cannot save the library: %s\n", error.c_str());
        return false;
    }
    knownFile = identityOf(folder + "/" + kLibraryFileName);
    forgetSavedUpTo(&unsavedTracks, upTo);
    forgetSavedUpTo(&unsavedPlaylists, upTo);
    return unsavedTracks.empty() && unsavedPlaylists.empty();
}

void PlayerCore::close() {
    saver.stop();
    saveChanges();
}

HRESULT PlayerCore::writeTrackChanges(std::int32_t trackId, TrackChanges changes) {
    std::lock_guard<std::mutex> oneWrite(mediaWrites);
    StoredTrack changed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const StoredTrack* track = library.trackById(trackId);
        if (!track) {
            removeStagedImages(changes);
            return kITUNES_E_OBJECTDELETED;
        }
        changed = *track;
        if (!journal) journal = std::make_unique<MediaWriteJournal>(library.folder());
    }
    for (const auto& edit : changes.edits) edit(changed);
    // The file takes the added images from where they wait.
    StoredTrack toWrite = changed;
    for (const auto& [staged, final] : changes.images)
        std::replace(toWrite.artworkFiles.begin(), toWrite.artworkFiles.end(), final, staged);
    const HRESULT written = writeMediaFile(toWrite, changes.fileWasThere, nullptr, journal.get());
    if (failed(written)) {
        removeStagedImages(changes);
        return written;
    }
    std::error_code ec;
    for (const auto& [staged, final] : changes.images) fs::rename(staged, final, ec);

    std::lock_guard<std::mutex> lock(mutex);
    StoredTrack* track = library.trackById(trackId);
    if (!track) return kITUNES_E_OBJECTDELETED;
    // Applied to the track as it is now: a reload may have brought another
    // opening's values for the fields this set does not touch.
    for (const auto& edit : changes.edits) edit(*track);
    trackChanged(trackId);
    return kS_OK;
}

}  // namespace kv::player
