#include "platform/player/media_write_settlement.h"

#include <sys/stat.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/player/durable_file.h"
#include "platform/player/media_file_lock.h"
#include "platform/player/media_file_writer.h"
#include "platform/player/store/library_store.h"

namespace kv::player {

namespace fs = std::filesystem;

namespace {

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether the media file embeds the image at `image` (its very bytes).
bool fileHoldsImage(const std::string& file, const std::string& image) {
    const std::string bytes = readBytes(image);
    if (bytes.empty()) return false;
    const TagLib::ByteVector wanted(bytes.data(), static_cast<unsigned int>(bytes.size()));
    const std::string ext = foldPathCase(fs::path(file).extension().string());
    if (ext == ".mp3") {
        TagLib::MPEG::File media(file.c_str(), false);
        if (!media.hasID3v2Tag()) return false;
        for (TagLib::ID3v2::Frame* frame : media.ID3v2Tag()->frameList("APIC")) {
            const auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
            if (picture && picture->picture() == wanted) return true;
        }
        return false;
    }
    TagLib::MP4::File media(file.c_str(), false);
    const TagLib::MP4::Tag* tag = media.isValid() ? media.tag() : nullptr;
    if (tag == nullptr || !tag->contains("covr")) return false;
    for (const TagLib::MP4::CoverArt& cover : tag->item("covr").toCoverArtList())
        if (cover.data() == wanted) return true;
    return false;
}

// The track's values as its file holds them now, into `update`.
void readAgain(const StoredTrack& track, const std::string& file, TrackUpdate* update) {
    StoredTrack values = track;
    update->identity = identityOf(file);
    if (!readMediaFile(file, &values)) return;
    update->fields = kAllTagFields;
    update->values = std::move(values);
}

void note(std::string* log, const std::string& line) {
    if (log) *log += line + "\n";
}

// Whether the folder of the write's copy cannot be reached now because the
// drive that held its file is not mounted.
bool copyAway(const MediaWriteIntent& intent) {
    if (intent.copyPath.empty() || !intent.before.exists) return false;
    std::error_code ec;
    return !fs::is_directory(fs::path(intent.copyPath).parent_path(), ec) &&
           !deviceMounted(intent.before.device);
}

// Removes the copy the write made beside its file: only a regular file at
// the name the write gives its copy, never the file itself (a link the user
// made to it under that name). Whether there was one.
bool removeOwnCopy(const MediaWriteIntent& intent) {
    if (intent.copyPath != mediaWriteCopyOf(intent.file)) return false;
    struct stat copy {
    }, file{};
    if (::lstat(intent.copyPath.c_str(), &copy) != 0 || !S_ISREG(copy.st_mode)) return false;
    if (::stat(intent.file.c_str(), &file) == 0 && file.st_dev == copy.st_dev &&
        file.st_ino == copy.st_ino)
        return false;
    return ::unlink(intent.copyPath.c_str()) == 0;
}

}  // namespace

namespace {

// Settles one note whose writer is gone; when its file cannot be reached
// now, its entry goes to `unmended` and the note stays.
void settle(LibraryStore& store, const MediaWriteIntent& intent, const MediaFileLocator& locator,
            std::vector<MediaJournalEntry>* unmended, std::string* log) {
    MediaJournalEntry entry;
    if (!intent.journal.empty() && parseMediaJournalEntry(intent.journal, &entry)) {
        entry.noteId = intent.writeId;
        std::string problems;
        const Mend mended = mendMediaJournalEntry(entry, locator, &problems);
        if (!problems.empty()) note(log, problems.substr(0, problems.size() - 1));
        if (mended == Mend::kLater) {
            if (unmended) unmended->push_back(std::move(entry));
            return;
        }
    }
    // The copy the write may have left beside its file: on a drive that is
    // away, the note waits for the drive (nothing else would ever remove it).
    if (copyAway(intent)) {
        note(log, "the write of " + intent.file + " stays noted until its drive is back: " +
                      "a copy it may have left beside the file goes then");
        return;
    }
    if (removeOwnCopy(intent))
        note(log, "removed " + intent.copyPath + ", left by a write that ended with its opening");
    const std::optional<StoredTrack> track = store.track(intent.trackId, TrackParts::kWhole);
    const std::string file = track ? taggedFileOf(*track) : std::string();
    const bool itsFile = !file.empty() && file == intent.file;
    TrackUpdate update;
    std::error_code ec;
    for (const auto& [staged, final] : intent.stagedImages) {
        if (!track || staged != final + ".adding" ||
            fs::path(final).parent_path() != artworkFolderOf(store.folder(), track->persistentId))
            continue;
        const bool stillStaged = fs::exists(staged, ec);
        const bool landed = itsFile && fileHoldsImage(file, stillStaged ? staged : final);
        if (stillStaged) {
            if (landed)
                renameDurably(staged, final);
            else
                fs::remove(staged, ec);
        }
        const auto& known = track->artworkFiles;
        if (landed && fs::exists(final, ec) &&
            std::find(known.begin(), known.end(), final) == known.end())
            update.addedArtwork.push_back(final);
    }
    if (itsFile) readAgain(*track, file, &update);
    if (!store.endMediaWrite(intent.writeId, intent.trackId, update, Durability::kCommitted)) {
        note(log, "cannot settle the write of " + intent.file + ": " + store.lastError().text);
        return;
    }
    note(log,
         itsFile ? "settled the write of " + intent.file +
                       " that ended with its opening: the library holds the file's tags as they are"
                 : "settled the write of " + intent.file +
                       " that ended with its opening: the file is no longer its track's");
}

}  // namespace

void settleMediaWrites(LibraryStore& store, const MediaFileLocator& locator,
                       std::vector<MediaJournalEntry>* unmended, std::string* log) {
    for (const MediaWriteIntent& intent : store.mediaWrites()) {
        const MediaFileLock lock(intent.file, MediaFileLock::Mode::kExclusive,
                                 std::chrono::milliseconds(0));
        if (lock.busy()) continue;  // a live opening's write
        // Another opening may have settled it meanwhile.
        if (!store.mediaWrite(intent.writeId)) continue;
        settle(store, intent, locator, unmended, log);
    }
}

bool settleMediaWritesOf(LibraryStore& store, const std::string& file,
                         const MediaFileLocator& locator, std::string* log) {
    struct stat info {};
    const bool there = ::stat(file.c_str(), &info) == 0;
    bool settled = false;
    for (const MediaWriteIntent& intent : store.mediaWrites()) {
        MediaJournalEntry entry;
        const bool sameFile =
            intent.file == file ||
            (there && !intent.journal.empty() && parseMediaJournalEntry(intent.journal, &entry) &&
             entry.device == static_cast<std::uint64_t>(info.st_dev) &&
             entry.inode == static_cast<std::uint64_t>(info.st_ino));
        if (!sameFile) continue;
        settle(store, intent, locator, nullptr, log);
        settled = true;
    }
    return settled;
}

int catchUpWithMediaFiles(LibraryStore& store, const MediaFileLocator& locator, bool afterDamage,
                          std::string* log) {
    // One stat a track: a file that is not there (a drive away) says
    // nothing new, nor does one of a track from before the library kept
    // identities (its tags are read at the track's first read or write),
    // except to a store built again, which knows no file.
    const auto changed = [afterDamage](const StoredTrack& track, const std::string& file) {
        const FileIdentity now = identityOf(file);
        if (afterDamage) return !track.fileIdentity || *track.fileIdentity != now;
        return now.exists && track.fileIdentity && *track.fileIdentity != now;
    };
    std::vector<std::pair<std::int32_t, std::string>> files;
    store.forEachTrackFile([&](StoredTrack& track) {
        std::string file = taggedFileOf(track);
        if (!file.empty() && (afterDamage || changed(track, file)))
            files.emplace_back(track.trackId, std::move(file));
        return true;
    });
    int readAgainCount = 0;
    for (const auto& [trackId, file] : files) {
        // A live opening writing the file stores what it wrote.
        const MediaFileLock lock(file, MediaFileLock::Mode::kExclusive,
                                 std::chrono::milliseconds(0));
        if (lock.busy()) continue;
        std::error_code ec;
        const std::string copy = mediaWriteCopyOf(file);
        if (afterDamage && fs::remove(copy, ec))
            note(log, "removed " + copy + ", left by a write of an earlier opening");
        // A write of an opening that ended since the notes were settled.
        if (store.hasMediaWrites() && settleMediaWritesOf(store, file, locator, log)) continue;
        // As stored now: another opening may have written the file meanwhile.
        const std::optional<StoredTrack> track = store.track(trackId);
        if (!track || taggedFileOf(*track) != file || !changed(*track, file)) continue;
        TrackUpdate update;
        readAgain(*track, file, &update);
        if (store.updateTrack(trackId, update, Durability::kCommitted))
            ++readAgainCount;
        else
            note(log, "cannot store the tags of " + file + ": " + store.lastError().text);
    }
    if (readAgainCount > 0)
        note(log, "read the tags of " + std::to_string(readAgainCount) + " media file" +
                      (readAgainCount == 1 ? "" : "s") + " again: they changed since " +
                      (afterDamage ? "the library file was written"
                                   : "the library store last saw them"));
    return readAgainCount;
}

}  // namespace kv::player
