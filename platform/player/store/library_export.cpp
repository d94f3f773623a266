#include "platform/player/store/library_export.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/player/byte_digest.h"
#include "platform/player/durable_file.h"
#include "platform/player/file_lock.h"
#include "platform/player/kill_points.h"
#include "platform/player/media_write_journal.h"
#include "platform/player/store/library_store.h"
#include "platform/player/store/store_opening_notes.h"

namespace kv::player {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSavingInfix = ".saving-";
// The text is written out in pieces of about this size: a library of
// 50,000 tracks is never held whole.
constexpr size_t kPiece = 1 << 20;

std::string libraryFilePath(const std::string& folder) {
    return (fs::path(folder) / kLibraryFileName).string();
}

}  // namespace

void removeLeftoverExports(const std::string& folder) {
    const std::string prefix = std::string(kLibraryFileName) + kSavingInfix;
    std::error_code ec;
    // The temporary name of earlier versions, written under a folder lock.
    fs::remove(libraryFilePath(folder) + ".saving", ec);
    std::vector<std::string> leftovers;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0) leftovers.push_back(it->path());
    }
    for (const std::string& path : leftovers) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // An export under way holds its file.
        if (lockFile(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
        ::close(fd);
    }
}

LibraryExporter::LibraryExporter(std::string folder) : folder_(std::move(folder)) {}

LibraryExporter::~LibraryExporter() = default;

bool LibraryExporter::ensureStore(std::string* error) {
    if (!store_) store_ = LibraryStore::attach(folder_, error);
    return store_ != nullptr;
}

int writeLibraryFileOf(LibraryStore& store, const std::string& folder, std::string* temporary,
                       StoreMark* mark, std::uint64_t* digest, std::string* error) {
    *temporary = libraryFilePath(folder) + kSavingInfix + "XXXXXX";
    const int fd = ::mkostemp(temporary->data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot write the library file in " + folder + ": " + std::strerror(errno);
        return -1;
    }
    // An export under way is not a leftover: another opening would remove it.
    if (const int failed = lockFile(fd, LOCK_EX)) {
        *error = "cannot write the library file in " + folder +
                 ": its new file cannot be locked (" + std::strerror(failed) + ")";
        ::unlink(temporary->c_str());
        ::close(fd);
        return -1;
    }
    ::fchmod(fd, 0644);
    std::string out;
    std::uint64_t written = 0;
    int failure = 0;
    *digest = kDigestStart;
    const auto flush = [&](bool always) {
        if (failure == 0 && (always || out.size() >= kPiece)) {
            *digest = digestBytes(out.data(), out.size(), *digest);
            if (writeAll(fd, out.data(), out.size(), written))
                written += out.size();
            else
                failure = errno != 0 ? errno : EIO;
            out.clear();
        }
        return failure == 0;
    };
    *mark = store.mark();
    out = libraryFileHead(
        {folder, store.versionText(), store.libraryPersistentId(), store.rootKeys(), *mark});
    bool read = store.forEachTrack(TrackParts::kWhole, [&](StoredTrack& track) {
        appendLibraryTrack(out, track);
        return flush(false);
    }) && failure == 0;
    out += libraryFileMiddle();
    read = read && store.forEachPlaylist(true, [&](StoredPlaylist& playlist) {
        appendLibraryPlaylist(out, playlist);
        return flush(false);
    }) && failure == 0;
    out += libraryFileTail();
    if (read && flush(true) && ::fsync(fd) != 0) failure = errno;
    if (read && failure == 0) return fd;
    *error = !read ? "cannot read the library store: " + store.lastError().text
                   : "cannot write " + *temporary + ": " + std::strerror(failure);
    ::unlink(temporary->c_str());
    ::close(fd);
    return -1;
}

// One snapshot of the store into a new file beside the library file, and
// the digest of its bytes.
int LibraryExporter::writeSnapshot(std::string* temporary, StoreMark* mark, std::uint64_t* digest,
                                   std::string* error) {
    if (!store_->beginRead()) {
        *error = "cannot read the library store: " + store_->lastError().text;
        return -1;
    }
    const int fd = writeLibraryFileOf(*store_, folder_, temporary, mark, digest, error);
    store_->endRead();
    return fd;
}

bool LibraryExporter::exportWhenStale(std::string* error, std::vector<std::string>* notes) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    if (!ensureStore(error)) return false;
    const std::string target = libraryFilePath(folder_);
    const auto current = [&](std::int64_t generation) {
        const std::optional<FileIdentity> written = store_->exportIdentity();
        return store_->exportedGeneration() >= generation && written &&
               *written == identityOf(target);
    };
    if (current(store_->generation())) return true;
    // A file edited by hand (or written by another program) since the store
    // wrote it is taken in, or kept aside, before the export replaces it.
    StoreOpenReport found;
    store_->takeInNewerLibraryFile(&found, LibraryStore::WhenTakeInFails::kLeaveInPlace);
    if (notes != nullptr)
        for (std::string& note : storeOpeningNotes(found, folder_))
            notes->push_back(std::move(note));
    if (!found.libraryFileLeftInPlace.empty()) {
        *error = found.libraryFileLeftInPlace;
        return false;
    }
    // A file the take-in did not settle (saved again while it was read, or
    // a take-in that failed) is compared again first: no snapshot is written,
    // nor noted as the store's own, for an export that could not replace it.
    const FileIdentity unsettled = identityOf(target);
    const std::optional<FileIdentity> settled = store_->exportIdentity();
    if (unsettled.exists && (!settled || *settled != unsettled)) {
        *error = target + " is not settled with the library store yet; it is compared again "
                          "before the library file is written";
        return false;
    }
    std::string temporary;
    StoreMark mark;
    std::uint64_t digest = 0;
    const int held = writeSnapshot(&temporary, &mark, &digest, error);
    if (held < 0) return false;
    struct Drop {  // the snapshot's file, unless it took the library file's place
        int fd;
        const std::string& path;
        bool keep = false;
        ~Drop() {
            if (!keep) ::unlink(path.c_str());
            ::close(fd);
        }
    } drop{held, temporary};
    // Known as the store's own before it can be in place: an opening killed
    // between its rename and its record leaves a file the store knows.
    if (!store_->noteOwnExport(mark, identityOfOpen(held), digest)) {
        *error = "cannot note the library file's export: " + store_->lastError().text;
        return false;
    }
    // The rename and its record under the store's write lock: an export of
    // an older snapshot never replaces a newer one.
    if (!store_->beginWrite(Durability::kCommitted)) {
        *error = "cannot record the library file's export: " + store_->lastError().text;
        return false;
    }
    if (current(mark.generation)) {
        store_->rollback();
        return true;
    }
    // Edited again while the snapshot was written: left as it is for the
    // next export, which takes it in first.
    const FileIdentity inPlace = identityOf(target);
    const std::optional<FileIdentity> recorded = store_->exportIdentity();
    if (inPlace.exists && (!recorded || *recorded != inPlace)) {
        *error = target + " changed while the library file was written; it is taken in first";
        store_->rollback();
        return false;
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        *error = "cannot replace " + target + ": " + std::strerror(errno);
        store_->rollback();
        return false;
    }
    drop.keep = true;
    if (const int unsynced = syncFolderOf(target))
        std::fprintf(stderr, "stand-in player: cannot sync the folder of %s: %s\n", target.c_str(),
                     std::strerror(unsynced));
    killPointAfter("LibraryExport::renamed");
    if (!store_->recordExport(mark, identityOf(target)) || !store_->commit()) {
        // The file is written; the next look writes it again.
        *error = "cannot record the library file's export: " + store_->lastError().text;
        store_->rollback();
        return false;
    }
    return true;
}

}  // namespace kv::player
