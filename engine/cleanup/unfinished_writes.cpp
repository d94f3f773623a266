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

// Settles one unfinished write; true when the track is offered to undo.
// current: the track's values from the player; null when it gave none.
bool settleWrite(SQLiteDB& db, const juce::String& file, const Record* current,
                 bool withAlbumArtist) {
    const char* const name = file.toRawUTF8();
    Record earlier;
    int rc = db.getTrackInfoByFilename(earlier, file, SQLiteDB::kStateAppliedBefore);
    if (rc != SQLiteDB::kRow && rc != SQLiteDB::kDone) return true;  // the database cannot say
    const bool cleanedBefore = rc == SQLiteDB::kRow;
    const char* const back = cleanedBefore ? "back to its earlier clean-up" : "as never cleaned";
    bool reached = true;
    db.getTrackWriteReached(file, reached);
    if (!reached) {
        // Its file was not begun: values that agree with the write are the
        // user's.
        if (db.settleTrackWrite(file, false) != SQLiteDB::kDone) return true;
        utl::syslog(utl::kLogNotice,
                    "%s: %s was not yet written when the program stopped (noted as not "
                    "reached); settled %s, whatever its values",
                    kFn, name, back);
        return false;
    }
    // What the track held before the write: the applied values of an earlier
    // clean-up, else its undo values (stored from the player just before).
    Record applied;
    if (current == nullptr ||
        db.getTrackInfoByFilename(applied, file, SQLiteDB::kStateApplied) != SQLiteDB::kRow ||
        (!cleanedBefore &&
         db.getTrackInfoByFilename(earlier, file, SQLiteDB::kStateImported) != SQLiteDB::kRow))
        return true;  // nothing to look at: offered as it is
    switch (undoplan::whatTheWriteLeft(earlier, applied, *current, withAlbumArtist)) {
        case undoplan::WriteLeft::whole:
            if (db.settleTrackWrite(file, true) == SQLiteDB::kDone)
                utl::syslog(utl::kLogNotice, "%s: %s holds the whole write; settled as written",
                            kFn, name);
            return true;
        case undoplan::WriteLeft::nothing:
            // The write never landed on a track cleaned before: an undo needs
            // the earlier clean-up's record whole.
            if (cleanedBefore) {
                if (db.settleTrackWrite(file, false) == SQLiteDB::kDone)
                    utl::syslog(utl::kLogNotice,
                                "%s: %s shows nothing of the write begun when the program "
                                "stopped; settled %s",
                                kFn, name, back);
                return true;
            }
            // A track never cleaned: its file may hold the write while the
            // player's record does not yet; the undo writes every field.
            utl::syslog(utl::kLogNotice,
                        "%s: %s shows nothing of the write begun, which its file may hold; it "
                        "stays marked until it is undone",
                        kFn, name);
            return true;
        case undoplan::WriteLeft::part:
            utl::syslog(utl::kLogNotice,
                        "%s: %s holds part of the write; it stays marked until it is undone", kFn,
                        name);
            return true;
    }
    return true;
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
        const Record* current = found == player.tracks.end() ? nullptr : &found->second;
        if (settleWrite(db, file, current, player.withAlbumArtist)) offered.add(file);
    }
    return offered;
}
