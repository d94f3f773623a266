#include "engine/cleanup/unfinished_writes.h"

#include <map>
#include <set>

#include "engine/cleanup/cleanup_host.h"
#include "engine/cleanup/undo_plan.h"
#include "library/db/sqlite_db.h"
#include "library/itunes_xml/itunes_tracks.h"
#include "library/player/kivoro_client_player.h"
#include "library/player/kivoro_player_iterator.h"
#include "library/player/player_version.h"
#include "utl/log/syslog.h"

namespace {

const char* const kFn = "settleUnfinishedWrites";

using Record = juce::StringPairArray;

struct PlayerValues {
    std::map<juce::String, Record> tracks;  // by file; a file the player did not give is absent
    bool withAlbumArtist = false;
};

// Each file's values from the player: by persistent id or position where the
// library file gives one, the others in one walk of the library.
PlayerValues readFromPlayer(CleanupHost& host, const juce::StringArray& files,
                            const std::function<bool()>& shouldStop) {
    PlayerValues values;
    CKivoroClientPlayerPtr player(host.GetConnectedPlayer());
    if (!player) return values;
    CKivoroPlayerIteratorPtr iterator(player->CreateLibraryIterator());
    if (!iterator) return values;
    int major = -1, minor = -1, patch = -1;
    player->GetVersion(major, minor, patch);
    values.withAlbumArtist = playerHasAlbumArtist(major);
    const bool byId = player->hasPersistentIdAPI();
    ItunesTracks& index = host.itunesTracks();
    std::set<juce::String> walk;
    for (const juce::String& file : files) {
        if (shouldStop()) return values;
        Record record;
        bool read = false;
        if (byId) {
            const PersistentId id = index.getPersistentId(file);
            read = !id.isNotFound() && iterator->GetMediaInfo(id, record);
        } else {
            const int position = index.getTrackOrder(file);
            read = position >= 0 && iterator->GetMediaInfo(position, record);
        }
        if (read)
            values.tracks[file] = record;
        else
            walk.insert(file);
    }
    for (int i = 0; i < iterator->GetCount() && !walk.empty() && !shouldStop(); ++i) {
        juce::String file;
        if (!iterator->GetNextFilename(file) || walk.count(file) == 0) continue;
        Record record;
        if (!iterator->GetCurrentMediaInfo(record)) continue;
        values.tracks[file] = record;
        walk.erase(file);
    }
    return values;
}

}  // namespace

juce::StringArray settleUnfinishedWrites(CleanupHost& host, SQLiteDB& db,
                                         const juce::StringArray& files,
                                         const std::function<bool()>& shouldStop) {
    juce::StringArray offered;
    if (files.isEmpty()) return offered;
    const PlayerValues player = readFromPlayer(host, files, shouldStop);
    for (const juce::String& file : files) {
        const auto found = player.tracks.find(file);
        Record applied, before;
        if (found == player.tracks.end() ||
            db.getTrackInfoByFilename(applied, file, SQLiteDB::kStateApplied) != SQLiteDB::kRow) {
            // Nothing to look at: offered as it is.
            offered.add(file);
            continue;
        }
        // What the track held before the write: the applied values it had,
        // else its undo values (stored from the player just before).
        int rc = db.getTrackInfoByFilename(before, file, SQLiteDB::kStateAppliedBefore);
        if (rc == SQLiteDB::kDone)
            rc = db.getTrackInfoByFilename(before, file, SQLiteDB::kStateImported);
        if (rc != SQLiteDB::kRow) {
            offered.add(file);
            continue;
        }
        bool reached = true;
        db.getTrackWriteReached(file, reached);
        const undoplan::WriteLeft left =
            undoplan::whatTheWriteLeft(before, applied, found->second, player.withAlbumArtist);
        if (left == undoplan::WriteLeft::whole) {
            if (db.settleTrackWrite(file, true) == SQLiteDB::kDone)
                utl::syslog(utl::kLogDebug, "%s: %s holds the whole write", kFn, file.toRawUTF8());
            offered.add(file);
        } else if (left == undoplan::WriteLeft::part || reached) {
            // Written in part, or begun on a file that may hold it all while
            // the player's record of it does not yet.
            offered.add(file);
        } else if (db.settleTrackWrite(file, false) == SQLiteDB::kDone) {
            utl::syslog(utl::kLogNotice,
                        "%s: %s was not yet written when the program stopped; its undo record "
                        "is as it was before",
                        kFn, file.toRawUTF8());
        } else {
            offered.add(file);
        }
    }
    return offered;
}
