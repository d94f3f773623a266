// The store against its library file. The library file is the store's
// export; the file the store last wrote, was built from or took in is known
// by its identity (file_identity.h). Any other file found there, at an
// opening or by an export about to replace it (a file edited by hand while a
// player runs), is compared with the store before anything writes it again,
// by the store mark it carries (StoreMark: the generation of the store's
// state it holds, and that generation's random mark):
//   - newer: a later generation than the store's, or the same one with
//     another mark. The store went back to an older state (its write-ahead
//     log lost, a backup or a sync tool's copy of it put back) and the file
//     holds the later values;
//   - changed since the store wrote it (edited by hand while the player was
//     closed): the store's own mark; the mark of the file the store last
//     wrote, was built from or took in, while the store still holds that
//     state; or no mark at all (another program wrote the file again
//     without it);
//   - older: an earlier generation that is not the store's state (a copy
//     put back, a file written before the store's later changes);
//   - of another library (its library persistent id is not the store's), or
//     a file that does not read.
// A newer or changed file is taken in whole: each track takes every tag
// value of the file (a field the file leaves empty is emptied, a number it
// leaves out becomes none) and the keys the player keeps as read (rating,
// play count, ...); each
// playlist its name and keys; tracks, playlists, folders, playlist items
// and cover images the store lacks join it. Nothing the store has is deleted
// because the file lacks it. An older file gives only what the store lacks
// wholly, and one that holds values the store did not take is kept aside,
// as is a file of another library or one that does not read
// ("iTunes Music Library (not taken in, older <when>).xml",
// "(not taken in, another library <when>)", "(unreadable <when>)"); the
// opening's notes say which, and where. A file is kept aside in the folder
// on every file system: a hard link where there are links, a synced copy
// where the file system has none (FAT, exFAT), a rename where there is no
// room for a copy. One that cannot be kept aside at all is left in place,
// not recorded, and the export refuses to write over it, saying why.
//
// A take-in that takes a value of the store away (the file leaves it out:
// a user's edit, or a program that keeps only the keys it knows; nothing
// tells the two apart), or that gives a newer file's value in place of the
// store's (it may be a later change of this copy of the library), first
// writes the store as it is as a library file aside ("(before take-in
// <when>)"), and the notes name it and what was emptied or replaced. A
// number of the file no field can hold as written (library_file.h) is
// left out, and the file, which the export writes again, kept aside
// ("(numbers not held <when>)") and each number named; so is the file a
// new store is built from.
//
// The file is read through one descriptor: what the store records as taken
// in is that file's identity as read (fstat), never what the name holds by
// the end. A save made meanwhile (an editor's second, a sync tool's) is
// another file, compared before anything writes the library file; so is
// one written in place during the read. Then the store records the file's
// identity (a later opening passes it over) and that the file is not its
// export (it is written again from the store). One of the store's own
// exports as it wrote it (noted before its rename, library_store.h
// noteOwnExport), left in place by an opening killed before its record
// after the store moved on, is passed over the same way: nothing taken,
// kept aside or said. A file whose values the store took, or a newer one, leaves the
// store a generation past the file's, so that no copy of that file counts as
// newer again. A store built from the library file goes on from the
// generation of the file's mark, and of the damaged store it replaces where
// that can be read (library_store_open.cpp), for the same reason.
//
// Races: another opening's export puts its file in place under the store's
// write lock, so the comparison is made under that lock, and passes over a
// file that is no longer the one read or that the store recorded meanwhile.
// An export killed between putting its file in place and recording it
// leaves a file of the store's own mark, or, when the store changed after
// the export's snapshot, an older one (kept aside where it differs: nothing
// is lost). So does a file of the store's own mark whose identity changed
// for another reason (its mode changed, a backup tool linked it). Taken in
// whole, such a file changes nothing: a value is compared with the store's
// as a library file holds it (what XML cannot hold reads as U+FFFD there),
// so the store's own value is never replaced by the file's copy of it.
//
// The media files are compared with the store after this at every opening
// (stand_in_player.cpp): a media file that changed since the store saw it
// gives its track its values.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/player/byte_digest.h"
#include "platform/player/durable_file.h"
#include "platform/player/kill_points.h"
#include "platform/player/media_journal_entry.h"
#include "platform/player/plist.h"
#include "platform/player/store/legacy_change_logs.h"
#include "platform/player/store/library_export.h"
#include "platform/player/store/library_store.h"
#include "platform/player/store/library_store_schema.h"

namespace kv::player {

namespace fs = std::filesystem;

// Keys of the library file, each with how many tracks or playlists, in the
// order first met.
using KeyCounts = std::vector<std::pair<std::string, int>>;

struct LibraryStore::TakenIn {
    // Only looks: what a take-in would change is counted, nothing written.
    bool onlyLooking = false;
    int values = 0;          // tracks that took values
    int images = 0;          // tracks that took cover images
    int tracks = 0;          // tracks added
    int playlistValues = 0;  // playlists that took their name or keys
    int playlists = 0;       // playlists and folders added
    int items = 0;           // playlist items added
    int notTaken = 0;        // tracks and playlists whose values differ, left as they are
    // The store's values taken away (the file leaves them out) or replaced
    // by the file's, by key: of tracks, and of playlists.
    KeyCounts emptiedOfTracks, replacedOfTracks, emptiedOfPlaylists, replacedOfPlaylists;
    std::unordered_map<std::int32_t, std::int32_t> trackIds;  // the file's id -> the store's
};

namespace {

std::string counted(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "a, b and c".
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return out;
}

// "1 track's values and 2 playlist items": the counts that are not 0, in
// words; empty when all are.
std::string listed(const std::vector<std::pair<int, std::pair<const char*, const char*>>>& counts) {
    std::vector<std::string> parts;
    for (const auto& [count, words] : counts)
        if (count > 0) parts.push_back(counted(count, words.first, words.second));
    return joined(parts);
}

void countKey(KeyCounts* counts, const std::string& key) {
    for (auto& [known, count] : *counts)
        if (known == key) {
            ++count;
            return;
        }
    counts->emplace_back(key, 1);
}

// "Composer of 1 track" for each key.
void keysInWords(const KeyCounts& counts, const char* one, const char* many,
                 std::vector<std::string>* parts) {
    for (const auto& [key, count] : counts)
        parts->push_back(key + " of " + counted(count, one, many));
}

// What a take-in empties, or replaces, in words; empty when nothing.
std::string keysInWords(const KeyCounts& ofTracks, const KeyCounts& ofPlaylists) {
    std::vector<std::string> parts;
    keysInWords(ofTracks, "track", "tracks", &parts);
    keysInWords(ofPlaylists, "playlist", "playlists", &parts);
    return joined(parts);
}

// `line` after the lines of `text`.
void addLine(const std::string& line, std::string* text) {
    *text += (text->empty() ? "" : "\n") + line;
}

// The first few of `all`, and how many more.
std::string firstOf(const std::vector<std::string>& all) {
    constexpr size_t kShown = 5;
    std::vector<std::string> shown(all.begin(), all.begin() + std::min(all.size(), kShown));
    if (all.size() > kShown) shown.push_back(std::to_string(all.size() - kShown) + " more");
    return joined(shown);
}

// A text value as the library file tells it: an empty text is none (the file
// leaves it out).
std::optional<std::string> told(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// The store's text value as a library file written from it holds it (what
// XML cannot hold reads as U+FFFD): the file differs from the store only
// where it differs from this.
std::optional<std::string> asExported(const std::optional<std::string>& value) {
    if (!value) return value;
    return told(asWrittenInPlist(*value));
}

// One entry of a dictionary as a library file holds it.
std::string entryText(const std::pair<std::string, Plist>& entry) {
    Plist one = Plist::makeDict();
    one.dict.push_back(entry);
    return renderPlistEntries(one);
}

// The entries of a dictionary of kept keys in an order of their own: two
// that hold the same keys and values are alike in whatever order they were
// read.
std::vector<std::string> entriesOf(const Plist& dict) {
    std::vector<std::string> entries;
    for (const auto& entry : dict.dict) entries.push_back(entryText(entry));
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The keys of the store's kept keys `ours` that `theirs` leaves out, and
// those it holds another value of.
void keysChanged(const Plist& ours, const Plist& theirs, std::vector<std::string>* emptied,
                 std::vector<std::string>* replaced) {
    for (const auto& entry : ours.dict) {
        const Plist* now = theirs.find(entry.first);
        if (now == nullptr)
            emptied->push_back(entry.first);
        else if (entryText({entry.first, *now}) != entryText(entry))
            replaced->push_back(entry.first);
    }
}

// A track of the library file as the store keeps it: without an earlier
// player's change time, and a file track without a title showing its file's
// name (as a new store takes it).
StoredTrack asStored(StoredTrack track) {
    track.other.erase(kLegacyChangeTimeKey);
    if (!told(track.name) && track.kind == 1 && !track.location.empty()) {
        track.name = fs::path(track.location).stem().string();
        track.nameFromFile = true;
    }
    return track;
}

// The library file as one descriptor read it: the file's identity then, its
// bytes' digest, and the descriptor, held so that the file kept aside is
// the one read even when a save replaced it since.
struct ReadLibraryFile {
    int fd = -1;
    int error = 0;                  // of the open or the read
    bool changedWhileRead = false;  // written in place during the read
    FileIdentity identity;
    std::uint64_t digest = kDigestStart;
    std::string bytes;
    ReadLibraryFile() = default;
    ReadLibraryFile(const ReadLibraryFile&) = delete;
    ReadLibraryFile& operator=(const ReadLibraryFile&) = delete;
    ~ReadLibraryFile() {
        if (fd >= 0) ::close(fd);
    }
};

void readLibraryFile(const std::string& path, ReadLibraryFile* read) {
    read->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (read->fd < 0) {
        read->error = errno;
        return;
    }
    read->identity = identityOfOpen(read->fd);
    char piece[1 << 16];
    for (;;) {
        const ssize_t got = ::read(read->fd, piece, sizeof piece);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            read->error = errno;
            return;
        }
        if (got == 0) break;
        read->bytes.append(piece, static_cast<size_t>(got));
    }
    read->digest = digestBytes(read->bytes.data(), read->bytes.size());
    read->changedWhileRead = identityOfOpen(read->fd) != read->identity;
}

// A copy of the bytes of the file open as `fd`, in a new file `aside`,
// synced; 0 or why it failed (the copy removed).
int copyAside(int fd, const std::string& aside) {
    const int out = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) return errno;
    int failure = copyOpenFile(fd, out);
    if (failure == 0 && ::fsync(out) != 0) failure = errno;
    ::close(out);
    if (failure != 0) ::unlink(aside.c_str());
    return failure;
}

// Keeps the file read aside as `aside`, in the folder whatever its file
// system: a hard link to the file read where the file system makes one;
// else a copy of it (FAT and exFAT have no hard links); else, where there
// is no room for a copy and `mayRename`, the file renamed there while it is
// still the one read. 0, or why it could not be kept. A link changes the
// file's inode change time, and nothing else: the identity read takes the
// new time.
int keepReadAside(ReadLibraryFile& read, const std::string& path, const std::string& aside,
                  bool mayRename) {
    int why = read.error != 0 ? read.error : EBADF;  // a file that did not open
    if (read.fd >= 0) {
        const std::string held = "/proc/self/fd/" + std::to_string(read.fd);
        if (::linkat(AT_FDCWD, held.c_str(), AT_FDCWD, aside.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            FileIdentity linked = identityOfOpen(read.fd);
            const std::int64_t changed = linked.inodeChangedNs;
            linked.inodeChangedNs = 0;
            if (linked == read.identity) read.identity.inodeChangedNs = changed;
            return syncFolderOf(aside), 0;
        }
        why = copyAside(read.fd, aside);
        if (why == 0) return syncFolderOf(aside), 0;
    }
    if (!mayRename || identityOf(path) != read.identity) return why;
    if (std::rename(path.c_str(), aside.c_str()) != 0) return why;
    syncFolderOf(aside);
    // A save that landed between the look and the rename went aside in
    // its place: the file read stays only in this descriptor.
    return identityOf(aside) == read.identity ? 0 : EAGAIN;
}

// Keeps the file read aside as "<name> (<what> <when>).xml"; what is said
// of where it is. One that cannot be kept aside is left in place and never
// written over: `*leftInPlace`, and `report->libraryFileLeftInPlace` says
// why. A rename takes the library file from its name: only where a store
// is in place to be written again from (`mayRename`).
std::string keepLibraryFileAside(ReadLibraryFile& read, const std::string& xml, const char* what,
                                 bool mayRename, bool* leftInPlace, StoreOpenReport* report) {
    const std::string aside = asideName(xml, what);
    *leftInPlace = false;
    if (const int why = keepReadAside(read, xml, aside, mayRename)) {
        *leftInPlace = true;
        report->libraryFileLeftInPlace =
            xml + " cannot be kept aside (" + std::strerror(why) +
            "), and is not written over: move it out of the library folder, and the "
            "library file is written again from the library store";
        return "it cannot be kept aside (" + std::string(std::strerror(why)) +
               "), so it is left in place, and the library file is not written again until "
               "it is moved away";
    }
    report->libraryFileKeptAsideAs = aside;
    report->libraryFileLeftInPlace.clear();  // an earlier try of this opening's
    return "it is kept as " + aside +
           ", and the library file is written again from the library store";
}

// What is said of the numbers of the library file `xml` no field can hold.
std::string numbersLeftOut(const std::string& xml, const LibraryModel& file,
                           const std::string& aside) {
    return "the library file " + xml +
           " holds numbers no field of the library store can hold as written (" +
           firstOf(file.numbersNotHeld) + "); they are left out, and " + aside;
}

}  // namespace

bool LibraryStore::rememberBuiltFrom(const LibraryModel& model, const FileIdentity& file,
                                     std::int64_t historyGeneration, StoreOpenReport* report) {
    FileIdentity builtFrom = file;
    if (!model.numbersNotHeld.empty()) {
        const std::string xml = model.xmlPath();
        ReadLibraryFile read;
        readLibraryFile(xml, &read);
        // No rename: the store being built is not in place yet.
        bool leftInPlace = false;
        const std::string aside =
            keepLibraryFileAside(read, xml, "numbers not held", false, &leftInPlace, report);
        addLine(numbersLeftOut(xml, model, aside), &report->tookFromLibraryFile);
        // One left in place is not the store's: the opening compares it
        // again, and no export writes over it. A link moved the file's
        // change time alone.
        const FileIdentity now = identityOf(xml);
        if (leftInPlace)
            builtFrom = FileIdentity{};
        else if (now.exists && now.device == file.device && now.inode == file.inode &&
                 now.size == file.size && now.modifiedNs == file.modifiedNs)
            builtFrom = now;
    }
    const std::int64_t fileGeneration = model.storeMark ? model.storeMark->generation : 0;
    return setMeta(kMetaGeneration, std::max(historyGeneration, fileGeneration) + 1) &&
           renewGenerationMark() &&
           (!builtFrom.exists || setMeta(kMetaExportIdentity, formatFileIdentity(builtFrom))) &&
           (!model.storeMark || (setMeta(kMetaKnownExportMark, formatStoreMark(*model.storeMark)) &&
                                 setMeta(kMetaKnownExportState, formatStoreMark(mark()))));
}

void LibraryStore::takeInNewerLibraryFile(StoreOpenReport* report, WhenTakeInFails failing) {
    const std::string xml = (fs::path(folder_) / kLibraryFileName).string();
    const FileIdentity found = identityOf(xml);
    if (!found.exists) return;
    // The file the store wrote last, was built from or took in: read no
    // further.
    const std::optional<FileIdentity> written = exportIdentity();
    if (written && *written == found) return;
    // What is recorded as taken in is the file read: its identity as the
    // descriptor read it, never the file's name's later.
    ReadLibraryFile read;
    readLibraryFile(xml, &read);
    if (read.error == ENOENT || read.changedWhileRead) return;  // compared again next time
    LibraryModel file;
    std::string unreadable = read.error != 0 ? std::strerror(read.error) : "";
    const bool readable =
        read.error == 0 && file.loadRead(folder_, std::move(read.bytes), &unreadable);
    if (unreadable.rfind(xml + ": ", 0) == 0) unreadable.erase(0, xml.size() + 2);
    std::string& said = report->tookFromLibraryFile;
    // The file stays in the folder beside the one written from the store;
    // what is said of where it is. One that cannot be kept aside is left in
    // place and never written over.
    bool leftInPlace = false;
    const auto keepAside = [&](const char* what) {
        return keepLibraryFileAside(read, xml, what, true, &leftInPlace, report);
    };
    // The store could not compare the file or take it in.
    const auto afterFailure = [&]() -> std::string {
        if (failing == WhenTakeInFails::kLeaveInPlace)
            return "it is left in place, and compared again before the library file is written";
        return keepAside("not taken in");
    };
    if (!beginWrite(Durability::kSynced)) {
        // A folder that cannot be written keeps the file as it is anyway.
        if (error_.systemError == EACCES || error_.systemError == EROFS) return;
        // Whether it is newer cannot be told: it is kept whole.
        said = "cannot compare the library file " + xml + " with the library store (" +
               error_.text + "); " + afterFailure();
        return;
    }
    // Another opening's export may have put its file in place and recorded
    // it since the file was read.
    const std::optional<FileIdentity> recorded = exportIdentity();
    if (identityOf(xml) != read.identity || (recorded && *recorded == read.identity)) {
        rollback();
        return;
    }
    enum class Found { kOwnExport, kNewer, kChanged, kOlder, kOtherLibrary, kUnreadable };
    const StoreMark ours = mark();
    Found kind = Found::kChanged;
    if (!readable) {
        kind = Found::kUnreadable;
    } else if (file.storeMark && isOwnExport(*file.storeMark, read.identity, read.digest)) {
        // One of the store's own exports (one killed before its record, put
        // in place after the store moved on): it holds an earlier state of
        // the store, nothing the store has not.
        kind = Found::kOwnExport;
    } else if (file.libraryPersistentId() != libraryPersistentId()) {
        kind = Found::kOtherLibrary;
    } else if (file.storeMark) {
        const StoreMark theirs = *file.storeMark;
        StoreMark known, knownState;
        const std::optional<std::string> knownText = metaText(kMetaKnownExportMark);
        const std::optional<std::string> stateText = metaText(kMetaKnownExportState);
        const bool knownAndHeld = knownText && stateText && parseStoreMark(*knownText, &known) &&
                                  parseStoreMark(*stateText, &knownState) && known == theirs &&
                                  knownState == ours;
        if (theirs != ours && !knownAndHeld)
            kind = theirs.generation >= ours.generation ? Found::kNewer : Found::kOlder;
    }
    const bool whole = kind == Found::kNewer || kind == Found::kChanged;
    // The store as it is before the take-in, written beside the library file
    // as an export of it would be: what the take-in empties or replaces
    // stays there, named.
    std::string before;
    const auto keepStoreAside = [&]() {
        std::string temporary, why;
        StoreMark held;
        std::uint64_t digest = 0;
        const int fd = writeLibraryFileOf(*this, folder_, &temporary, &held, &digest, &why);
        if (fd < 0) {
            error_ = StoreError{"cannot keep the library store as it was aside: " + why, 0};
            return false;
        }
        const std::string name = asideName(xml, "before take-in");
        const bool placed = std::rename(temporary.c_str(), name.c_str()) == 0;
        const int code = errno;
        ::close(fd);
        if (!placed) {
            ::unlink(temporary.c_str());
            error_ = StoreError{"cannot keep the library store as it was aside as " + name + ": " +
                                    std::strerror(code),
                                code};
            return false;
        }
        syncFolderOf(name);
        before = name;
        return true;
    };
    TakenIn taken;
    bool ok = true;
    if (whole) {
        // Whether the take-in takes a value away (the file leaves it out: a
        // program that keeps only the keys it knows, or a user's deliberate
        // edit; the two cannot be told apart), or replaces one by a newer
        // file's (the store's may be a later change of this copy): then the
        // store is kept aside first.
        TakenIn looking;
        looking.onlyLooking = true;
        ok = takeIn(file, whole, &looking);
        const bool empties =
            !looking.emptiedOfTracks.empty() || !looking.emptiedOfPlaylists.empty();
        const bool replaces =
            !looking.replacedOfTracks.empty() || !looking.replacedOfPlaylists.empty();
        // A file without the store's mark tells nothing of the state it was
        // edited from: the store's values it replaces may be later ones.
        const bool replacesLater = replaces && (kind == Found::kNewer || !file.storeMark);
        if (ok && (empties || replacesLater)) ok = keepStoreAside();
    }
    ok = ok && (!readable || kind == Found::kOtherLibrary || kind == Found::kOwnExport ||
               takeIn(file, whole, &taken));
    const int tookIn = taken.values + taken.images + taken.tracks + taken.playlistValues +
                       taken.playlists + taken.items;
    if (ok && (tookIn > 0 || kind == Found::kNewer)) {
        const std::int64_t theirs = file.storeMark ? file.storeMark->generation : 0;
        ok = setMeta(kMetaGeneration, std::max(ours.generation, theirs) + 1) &&
             renewGenerationMark();
    }
    // The store holds what the file holds now, and more.
    if (ok && whole && file.storeMark)
        ok = setMeta(kMetaKnownExportMark, formatStoreMark(*file.storeMark)) &&
             setMeta(kMetaKnownExportState, formatStoreMark(mark()));
    killPointAfter("LibraryStore::tookIn");
    std::string aside;
    if (ok && kind == Found::kUnreadable) aside = keepAside("unreadable");
    if (ok && kind == Found::kOtherLibrary) aside = keepAside("not taken in, another library");
    if (ok && kind == Found::kOlder && taken.notTaken > 0) aside = keepAside("not taken in, older");
    // A number no field can hold stays only in the file, which the export
    // writes again: kept aside first.
    const bool numbersNotHeld =
        readable && kind != Found::kOtherLibrary && !file.numbersNotHeld.empty();
    if (ok && numbersNotHeld && aside.empty()) aside = keepAside("numbers not held");
    // A later opening passes the file read over; the export writes it
    // again. A save since (an editor's second, a sync tool's) is another
    // file, compared before anything writes the library file.
    // Values taken from a file that stays unrecorded would be taken again
    // at every comparison, over the user's later changes: none is taken.
    if (ok && leftInPlace && tookIn > 0) {
        error_ = StoreError{"the library file cannot be kept aside", 0};
        ok = false;
    }
    const FileIdentity now = identityOf(xml);
    const bool savedSince = now.exists && now != read.identity;
    ok = ok && (leftInPlace || setMeta(kMetaExportIdentity, formatFileIdentity(read.identity))) &&
         setMeta(kMetaExportedGeneration, -1) && commit();
    if (!ok) {
        const StoreError failed = error_;
        rollback();
        error_ = failed;
        said = "cannot take in the library file " + xml + " (" + error_.text + "); " +
               (aside.empty() ? afterFailure() : aside);
        // The store is as it was.
        if (!before.empty()) ::unlink(before.c_str());
        return;
    }
    const std::string what =
        listed({{taken.values, {"track's values", "tracks' values"}},
                {taken.images, {"track's cover images", "tracks' cover images"}},
                {taken.tracks, {"track", "tracks"}},
                {taken.playlistValues, {"playlist's values", "playlists' values"}},
                {taken.playlists, {"playlist", "playlists"}},
                {taken.items, {"playlist item", "playlist items"}}});
    const std::string theFile = "the library file " + xml;
    switch (kind) {
        case Found::kNewer:
            said = theFile +
                   " was newer than the library store (the store went back to an earlier state: "
                   "its log lost, or a copy of it put back; or the file is another copy's of this "
                   "library, changed apart from this one); " +
                   (what.empty() ? std::string("the store held all of it already")
                                 : "took in " + what + " from it");
            break;
        case Found::kChanged:
            if (!what.empty())
                said = theFile +
                       " was changed since the library store wrote it (edited by hand, or written "
                       "again by another program); took in " +
                       what + " from it";
            break;
        case Found::kOlder:
            if (!aside.empty())
                said = theFile +
                       " is older than the library store (it holds an earlier state of it: a copy "
                       "put back, or a file written before the store's later changes), and holds "
                       "values the store did not take; " +
                       aside;
            if (!what.empty())
                said +=
                    (said.empty() ? "" : "\n") + ("took in " + what + " the library store " +
                                                  "lacked from " + theFile + ", which is older");
            break;
        case Found::kOtherLibrary:
            said = theFile + " is of another library (its persistent id is not this library's); " +
                   aside;
            break;
        case Found::kUnreadable:
            said = theFile + " cannot be read (" + unreadable + "); " + aside;
            break;
        case Found::kOwnExport:
            break;
    }
    if (savedSince)
        said += (said.empty() ? "" : "\n") + theFile +
                " was saved again while it was taken in; that save is compared with the "
                "library store before the library file is written";
    if (!before.empty()) {
        const std::string emptied = keysInWords(taken.emptiedOfTracks, taken.emptiedOfPlaylists);
        const std::string replaced = keysInWords(taken.replacedOfTracks, taken.replacedOfPlaylists);
        std::string changes = emptied.empty() ? "" : "emptied " + emptied;
        if (!replaced.empty()) changes += (changes.empty() ? "" : "; it replaced ") + replaced;
        if (emptied.empty()) changes = "replaced " + changes;
        addLine(
            "the take-in " + changes + "; the library store as it was before is kept as " + before,
            &said);
    }
    if (numbersNotHeld) addLine(numbersLeftOut(xml, file, aside), &said);
}

// In the write transaction the caller holds. `whole`: the file's values are
// taken; otherwise only what the store lacks wholly, and the values that
// differ are counted as not taken.
bool LibraryStore::takeIn(LibraryModel& file, bool whole, TakenIn* taken) {
    for (const StoredTrack& track : file.tracks())
        if (!takeInTrack(track, whole, taken)) return false;
    // Folders come before the playlists in them, as the file lists them.
    for (const StoredPlaylist& playlist : file.playlists())
        if (!playlist.master && !takeInPlaylist(playlist, whole, taken)) return false;
    return true;
}

bool LibraryStore::takeInTrack(const StoredTrack& inFile, bool whole, TakenIn* taken) {
    const StoredTrack theirs = asStored(inFile);
    std::optional<std::int32_t> id = trackByPersistentId(theirs.persistentId);
    // A file track the store has under another id is the same track, never
    // a second one.
    if (!id && theirs.kind == 1 && !theirs.location.empty()) id = trackByLocation(theirs.location);
    if (!id) {
        if (taken->onlyLooking) return true;
        std::vector<StoredTrack> joining{theirs};
        joining[0].trackId = 0;
        if (!appendTracks(&joining)) return false;
        taken->trackIds[theirs.trackId] = joining[0].trackId;
        ++taken->tracks;
        return true;
    }
    taken->trackIds[theirs.trackId] = *id;
    const std::optional<StoredTrack> ours = track(*id, TrackParts::kWhole);
    if (!ours) return fail("cannot read track " + std::to_string(*id));
    TrackUpdate update;
    update.values = *ours;
    std::vector<std::string> emptied, replaced;
    for (const FieldColumn& column : kFieldColumns) {
        // Every value: an empty one empties the store's, a number of none
        // sets none.
        bool held, given;
        if (column.text) {
            const std::optional<std::string> value = told(theirs.*column.text);
            const std::optional<std::string> stored = asExported((*ours).*column.text);
            if (value == stored) continue;
            held = stored.has_value();
            given = value.has_value();
            update.values.*column.text = value;
        } else {
            // A number no field can hold is left out (named by the caller).
            if (theirs.numbersNotHeld & column.field) continue;
            const std::int32_t value = theirs.*column.number;
            if (value == (*ours).*column.number) continue;
            held = (*ours).*column.number != 0;
            given = value != 0;
            update.values.*column.number = value;
        }
        update.fields |= column.field;
        if (held) (given ? replaced : emptied).push_back(libraryFileKeyOf(TagField(column.field)));
    }
    if (update.fields & kTagName) {
        update.values.nameFromFile = theirs.nameFromFile;
        update.values.fileNameWasTitle = theirs.fileNameWasTitle;
    }
    // The keys the player keeps as read, whole.
    if (entriesOf(theirs.other) != entriesOf(ours->other)) {
        update.other = theirs.other;
        keysChanged(ours->other, theirs.other, &emptied, &replaced);
    }
    if (!whole && (update.fields != 0 || update.other)) {
        ++taken->notTaken;
        update.fields = 0;
        update.other.reset();
    }
    if (whole) {
        for (const std::string& key : emptied) countKey(&taken->emptiedOfTracks, key);
        for (const std::string& key : replaced) countKey(&taken->replacedOfTracks, key);
    }
    const std::vector<std::string>& known = ours->artworkFiles;
    for (const std::string& image : theirs.artworkFiles)
        if (std::find(known.begin(), known.end(), image) == known.end())
            update.addedArtwork.push_back(image);
    if (update.fields == 0 && !update.other && update.addedArtwork.empty()) return true;
    if (update.fields != 0 || update.other) ++taken->values;
    if (!update.addedArtwork.empty()) ++taken->images;
    return taken->onlyLooking || applyUpdate(*id, update);
}

bool LibraryStore::takeInPlaylist(const StoredPlaylist& theirs, bool whole, TakenIn* taken) {
    std::vector<std::int32_t> items;
    for (const std::int32_t item : theirs.items) {
        const auto it = taken->trackIds.find(item);
        if (it != taken->trackIds.end()) items.push_back(it->second);
    }
    const std::optional<std::int32_t> id = playlistByPersistentId(theirs.persistentId);
    if (!id) {
        if (taken->onlyLooking) return true;
        StoredPlaylist joining = theirs;
        joining.playlistId = 0;
        joining.items = std::move(items);
        const std::optional<std::int32_t> last = lastPlaylistPosition();
        if (!last) return false;
        if (!insertPlaylist(&joining, *last + 1)) return false;
        ++taken->playlists;
        taken->items += static_cast<int>(joining.items.size());
        return true;
    }
    const std::optional<StoredPlaylist> ours = playlist(*id, true);
    if (!ours) return fail("cannot read playlist " + std::to_string(*id));
    if (ours->master) return true;
    const std::string name = asWrittenInPlist(ours->name);
    if (theirs.name != name || entriesOf(theirs.other) != entriesOf(ours->other)) {
        if (!whole) {
            ++taken->notTaken;
        } else {
            std::vector<std::string> emptied, replaced;
            if (theirs.name != name && !name.empty())
                (theirs.name.empty() ? emptied : replaced).push_back("Name");
            keysChanged(ours->other, theirs.other, &emptied, &replaced);
            for (const std::string& key : emptied) countKey(&taken->emptiedOfPlaylists, key);
            for (const std::string& key : replaced) countKey(&taken->replacedOfPlaylists, key);
            if (!taken->onlyLooking && !setPlaylistValues(*id, theirs.name, theirs.other))
                return false;
            ++taken->playlistValues;
        }
    }
    // Each track as many times as the file lists it, the store's first.
    std::map<std::int32_t, int> held;
    for (const std::int32_t item : ours->items) ++held[item];
    for (const std::int32_t item : items) {
        if (held[item]-- > 0) continue;
        if (!taken->onlyLooking && !appendPlaylistItem(*id, item)) return false;
        ++taken->items;
    }
    return true;
}

}  // namespace kv::player
