#include "engine/cleanup/unfinished_writes.h"

#include <map>
#include <optional>
#include <set>

#include "engine/cleanup/cleanup_host.h"
#include "engine/cleanup/undo_plan.h"
#include "library/db/sqlite_db.h"
#include "library/itunes_xml/itunes_tracks.h"
#include "library/player/kivoro_client_player.h"
#include "library/player/kivoro_player_iterator.h"
#include "library/player/player_version.h"
#include "utl/log/syslog.h"
#include "utl/sys/boot_identity.h"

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

// Whether the machine restarted since a track's group was stored: only a
// restart (a power cut) takes back a commit that was not synced.
enum class Boot {
    same,     // the note that the track was not reached stands
    another,  // a power cut may have taken the note back
    unknown,  // the record or the system does not say: as another
};

// One unfinished write as the database and the player show it.
struct Unfinished {
    juce::String file;
    bool readable = false;  // the database could say what it holds
    bool cleanedBefore = false;
    bool reached = true;
    Boot boot = Boot::unknown;  // of a track noted as not reached
    // What the write left in the track; none when the player gave no values
    // or the database no records to compare them with.
    std::optional<undoplan::WriteLeft> left;
};

Unfinished assess(SQLiteDB& db, const juce::String& file, const Record* current,
                  bool withAlbumArtist, const juce::String& bootNow) {
    Unfinished write;
    write.file = file;
    Record earlier;
    const int rc = db.getTrackInfoByFilename(earlier, file, SQLiteDB::kStateAppliedBefore);
    if (rc != SQLiteDB::kRow && rc != SQLiteDB::kDone) return write;
    write.readable = true;
    write.cleanedBefore = rc == SQLiteDB::kRow;
    db.getTrackWriteReached(file, write.reached);
    juce::String bootThen;
    if (!write.reached && db.getTrackWriteBoot(file, bootThen) == SQLiteDB::kDone &&
        bootThen.isNotEmpty() && bootNow.isNotEmpty())
        write.boot = bootThen == bootNow ? Boot::same : Boot::another;
    // What the track held before the write: the applied values of an earlier
    // clean-up, else its undo values (stored from the player just before).
    Record applied;
    if (current == nullptr ||
        db.getTrackInfoByFilename(applied, file, SQLiteDB::kStateApplied) != SQLiteDB::kRow ||
        (!write.cleanedBefore &&
         db.getTrackInfoByFilename(earlier, file, SQLiteDB::kStateImported) != SQLiteDB::kRow))
        return write;
    write.left = undoplan::whatTheWriteLeft(earlier, applied, *current, withAlbumArtist);
    return write;
}

// Why the note of a track of this boot may or may not be trusted, for the
// log.
const char* bootText(Boot boot) {
    switch (boot) {
        case Boot::same:
            return "the machine has not restarted since its group was stored";
        case Boot::another:
            return "the machine restarted since its group was stored";
        case Boot::unknown:
            break;
    }
    return "whether the machine restarted since its group was stored is not known";
}

// Settles one unfinished write; true when the track is offered to undo.
bool settleWrite(SQLiteDB& db, const Unfinished& write) {
    if (!write.readable) return true;  // the database cannot say
    const char* const name = write.file.toRawUTF8();
    const char* const back =
        write.cleanedBefore ? "back to its earlier clean-up" : "as never cleaned";
    if (!write.reached) {
        // Its file was not begun when the note stands (a kill keeps every
        // commit: values that agree with the write are the user's), or
        // when its values show nothing of the write. Anything else may be
        // a write a power cut took the note of back: the track keeps its
        // undo record, which at worst brings back the values it had before.
        const bool trusted = write.boot == Boot::same;
        const bool showsNothing = write.left == undoplan::WriteLeft::nothing;
        if (trusted || showsNothing) {
            if (db.settleTrackWrite(write.file, false) != SQLiteDB::kDone) return true;
            utl::syslog(
                utl::kLogNotice,
                "%s: %s was not yet written when the program stopped (noted as not "
                "reached); settled %s, %s%s%s",
                kFn, name, back,
                trusted ? "whatever its values: " : "as its values show nothing of the write (",
                bootText(write.boot), trusted ? "" : ")");
            return false;
        }
        utl::syslog(utl::kLogNotice,
                    "%s: %s is noted as not reached, and %s; %s, and a power cut may have taken "
                    "the note back: it stays marked until it is undone",
                    kFn, name,
                    write.left ? "holds the write" : "the player does not say what it holds",
                    bootText(write.boot));
        return true;
    }
    if (!write.left) return true;  // nothing to look at: offered as it is
    switch (*write.left) {
        case undoplan::WriteLeft::whole:
            if (db.settleTrackWrite(write.file, true) == SQLiteDB::kDone)
                utl::syslog(utl::kLogNotice, "%s: %s holds the whole write; settled as written",
                            kFn, name);
            return true;
        case undoplan::WriteLeft::nothing:
            // The write never landed on a track cleaned before: an undo needs
            // the earlier clean-up's record whole.
            if (write.cleanedBefore) {
                if (db.settleTrackWrite(write.file, false) == SQLiteDB::kDone)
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
    const juce::String bootNow(utl::bootIdentity());
    for (const juce::String& file : files) {
        const auto found = player.tracks.find(file);
        const Record* current = found == player.tracks.end() ? nullptr : &found->second;
        if (settleWrite(db, assess(db, file, current, player.withAlbumArtist, bootNow)))
            offered.add(file);
    }
    return offered;
}
