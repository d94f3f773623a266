// The store against its library file. A store goes back to an older state
// when its write-ahead log is lost (a backup or sync tool copied the store
// without it; the log removed, cut or damaged) or a backup of it is put
// back; the library file, written from the later state, then holds values
// the store no longer has. Before anything writes the file again, the
// opening compares the store mark the file carries with the store's:
//   - the store's own state, or the file it last wrote, was built from or
//     took in: nothing to take;
//   - a later generation, or the same one with another mark (the store
//     went back and changed again): the file is newer. Each track takes the
//     file's values where the file has one and it differs; tracks,
//     playlists, folders, playlist items and cover images the store lacks
//     join it. Nothing the store has is deleted, and no value is emptied;
//   - an earlier generation the store does not know (another history): it
//     cannot be told which is newer. What the store lacks wholly joins it,
//     and a file holding values the store did not take is kept aside
//     ("iTunes Music Library (not taken in <when>).xml") and named.
// Then the store's generation passes the file's and the file's mark is known
// to it, so that the file is written again from the store and no later
// opening takes it in twice. The media files are compared with the store
// after this at every opening (stand_in_player.cpp): a file track ends with
// its file's values.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <unordered_map>

#include "platform/player/durable_file.h"
#include "platform/player/store/library_store.h"
#include "platform/player/store/library_store_schema.h"

namespace kv::player {

namespace fs = std::filesystem;

struct LibraryStore::TakenIn {
    int values = 0;     // tracks that took values or cover images
    int tracks = 0;     // tracks added
    int playlists = 0;  // playlists and folders added
    int items = 0;      // playlist items added
    int notTaken = 0;   // tracks whose differing values were left as the store has them
    std::unordered_map<std::int32_t, std::int32_t> trackIds;  // the file's id -> the store's
};

namespace {

std::string counted(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

bool LibraryStore::rememberBuiltFrom(const LibraryModel& model, const FileIdentity& file) {
    return renewGenerationMark() &&
           (!file.exists || setMeta(kMetaExportIdentity, formatFileIdentity(file))) &&
           (!model.storeMark || setMeta(kMetaKnownExportMark, formatStoreMark(*model.storeMark)));
}

void LibraryStore::takeInNewerLibraryFile(StoreOpenReport* report) {
    const std::string xml = (fs::path(folder_) / kLibraryFileName).string();
    const FileIdentity found = identityOf(xml);
    if (!found.exists) return;
    // The file the store wrote last or was built from: read no further.
    const std::optional<FileIdentity> written = exportIdentity();
    if (written && *written == found) return;
    LibraryModel file;
    std::string why;
    // A file that does not read, or that no store wrote (an earlier
    // player's, another program's), is written again from the store.
    if (!file.load(folder_, &why) || !file.storeMark) return;
    const StoreMark theirs = *file.storeMark;
    // Its values stay readable beside the file written from the store.
    const auto keepAside = [&] {
        const std::string aside = asideName(xml, "not taken in");
        if (::link(xml.c_str(), aside.c_str()) == 0) {
            syncFolderOf(aside);
            report->libraryFileKeptAsideAs = aside;
        } else {
            report->tookFromLibraryFile += "; it cannot be kept aside (" +
                                           std::string(std::strerror(errno)) +
                                           ") and is written again from the store";
        }
    };
    if (!beginWrite(Durability::kSynced)) {
        // A folder that cannot be written keeps the file as it is anyway.
        if (error_.systemError == EACCES || error_.systemError == EROFS) return;
        // Whether it is newer cannot be told: it is kept whole.
        report->tookFromLibraryFile = "cannot compare the library file " + xml +
                                      " with the library store: " + error_.text;
        keepAside();
        return;
    }
    const StoreMark ours = mark();
    StoreMark known;
    const std::optional<std::string> knownText = metaText(kMetaKnownExportMark);
    const bool knownFile = knownText && parseStoreMark(*knownText, &known) && known == theirs;
    // Another opening's export may have replaced the file since it was read.
    if (theirs == ours || knownFile || identityOf(xml) != found) {
        rollback();
        return;
    }
    const bool fileIsNewer = theirs.generation >= ours.generation;
    TakenIn taken;
    const bool took = takeIn(file, fileIsNewer, &taken) &&
                      setMeta(kMetaGeneration, std::max(ours.generation, theirs.generation) + 1) &&
                      renewGenerationMark() &&
                      setMeta(kMetaKnownExportMark, formatStoreMark(theirs)) && commit();
    if (!took) {
        const StoreError failed = error_;
        rollback();
        error_ = failed;
        report->tookFromLibraryFile = "cannot take in the library file " + xml +
                                      ", which the library store does not know: " + error_.text;
        keepAside();
        return;
    }
    const std::string what = counted(taken.values, "track's values", "tracks' values") + ", " +
                             counted(taken.tracks, "track", "tracks") + ", " +
                             counted(taken.playlists, "playlist", "playlists") + " and " +
                             counted(taken.items, "playlist item", "playlist items");
    if (fileIsNewer) {
        report->tookFromLibraryFile =
            "the library file " + xml +
            " was newer than the library store (the store went back to an earlier state: its "
            "log lost, or a copy of it put back); took in " +
            what + " from it";
        return;
    }
    const bool tookAny = taken.tracks + taken.playlists + taken.items + taken.values > 0;
    if (!tookAny && taken.notTaken == 0) return;
    report->tookFromLibraryFile =
        "the library file " + xml + " is not one the library store wrote" +
        (tookAny ? "; took in " + what + " the store lacked" : std::string());
    if (taken.notTaken > 0) keepAside();
}

// In the write transaction the caller holds.
bool LibraryStore::takeIn(LibraryModel& file, bool fileIsNewer, TakenIn* taken) {
    for (const StoredTrack& track : file.tracks())
        if (!takeInTrack(track, fileIsNewer, taken)) return false;
    // Folders come before the playlists in them, as the file lists them.
    for (const StoredPlaylist& playlist : file.playlists())
        if (!playlist.master && !takeInPlaylist(playlist, taken)) return false;
    return true;
}

bool LibraryStore::takeInTrack(const StoredTrack& theirs, bool fileIsNewer, TakenIn* taken) {
    std::optional<std::int32_t> id = trackByPersistentId(theirs.persistentId);
    // A file track the store has under another id is the same track, never
    // a second one.
    if (!id && theirs.kind == 1 && !theirs.location.empty()) id = trackByLocation(theirs.location);
    if (!id) {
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
    bool differs = false;
    for (const FieldColumn& column : kFieldColumns) {
        // Only a value the file has: an empty one never empties the store's.
        if (column.text) {
            const std::optional<std::string>& value = theirs.*column.text;
            if (!value || value->empty() || value == (*ours).*column.text) continue;
            update.values.*column.text = value;
        } else {
            const std::int32_t value = theirs.*column.number;
            if (value == 0 || value == (*ours).*column.number) continue;
            update.values.*column.number = value;
        }
        differs = true;
        if (fileIsNewer) update.fields |= column.field;
    }
    if (update.fields & kTagName) {
        update.values.nameFromFile = theirs.nameFromFile;
        update.values.fileNameWasTitle = theirs.fileNameWasTitle;
    }
    if (differs && !fileIsNewer) ++taken->notTaken;
    const std::vector<std::string>& known = ours->artworkFiles;
    for (const std::string& image : theirs.artworkFiles)
        if (std::find(known.begin(), known.end(), image) == known.end())
            update.addedArtwork.push_back(image);
    if (update.fields == 0 && update.addedArtwork.empty()) return true;
    ++taken->values;
    return applyUpdate(*id, update);
}

bool LibraryStore::takeInPlaylist(const StoredPlaylist& theirs, TakenIn* taken) {
    std::vector<std::int32_t> items;
    for (const std::int32_t item : theirs.items) {
        const auto it = taken->trackIds.find(item);
        if (it != taken->trackIds.end()) items.push_back(it->second);
    }
    const std::optional<std::int32_t> id = playlistByPersistentId(theirs.persistentId);
    if (!id) {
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
    // Each track as many times as the file lists it, the store's first.
    std::map<std::int32_t, int> held;
    for (const std::int32_t item : ours->items) ++held[item];
    for (const std::int32_t item : items) {
        if (held[item]-- > 0) continue;
        if (!appendPlaylistItem(*id, item)) return false;
        ++taken->items;
    }
    return true;
}

}  // namespace kv::player
