#include "library/db/track_write_guard.h"

#include "utl/log/syslog.h"

namespace {

// What an undo writes back into a track (the player's track writer takes
// these, Genre_2 as the genre).
const char* const kUndoKeys[] = {"AlbumArtist", "TrackArtist", "AlbumTitle",  "TrackTitle",
                                 "Genre_2",     "Year",        "TrackNumber", "TrackCount",
                                 "Composer"};

}  // namespace

TrackWriteGuard::Record TrackWriteGuard::undoValuesOf(const Record& current) {
    // A key the player did not give keeps what the undo record holds.
    Record undo;
    for (const char* key : kUndoKeys)
        if (current.containsKey(key)) undo.set(key, current[key]);
    return undo;
}

juce::String TrackWriteGuard::errorName(int sqliteCode) {
    return sqliteCode == SQLiteDB::kFull ? "databaseFull" : "databaseNotWritable";
}

bool TrackWriteGuard::begin(const juce::String& filename, const Record& current,
                            const Record& applied) {
    if (error_.isNotEmpty()) return false;
    if (db_ == nullptr) {
        utl::syslog(utl::kLogErr, "%s: no database to keep the undo record of %s. not writing it",
                    "TrackWriteGuard::begin", filename.toRawUTF8());
        error_ = errorName(SQLiteDB::kError);
        return false;
    }
    SQLiteDB::AppliedBefore before;
    const int rc = db_->beginTrackWrite(filename, undoValuesOf(current), applied, before);
    if (rc != SQLiteDB::kDone) {
        error_ = errorName(rc);
        utl::syslog(utl::kLogErr, "%s: not writing %s: %s", "TrackWriteGuard::begin",
                    filename.toRawUTF8(), error_.toRawUTF8());
        return false;
    }
    open_[filename] = before;
    return true;
}

void TrackWriteGuard::written(const juce::String& filename) {
    open_.erase(filename);
    // A mark that stays only offers an applied track to undo once more.
    if (db_ != nullptr) db_->endTrackWrite(filename);
}

void TrackWriteGuard::refused(const juce::String& filename, bool restored) {
    const auto found = open_.find(filename);
    if (found == open_.end()) return;
    if (restored && db_ != nullptr) {
        db_->cancelTrackWrite(filename, found->second);
    } else {
        utl::syslog(utl::kLogErr,
                    "%s: %s may hold part of the refused values; it stays offered to undo",
                    "TrackWriteGuard::refused", filename.toRawUTF8());
    }
    open_.erase(found);
}
