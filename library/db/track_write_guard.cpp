/*
 * Brackets each tag write into a file with SQLiteDB's track-write calls so the undo record stays
 * consistent. begin or beginGroup stores the undo values and keeps an AppliedBefore per file in
 * open_; written then ends the write, or refused cancels it when the file was restored. Inside a
 * group, written collects names and endGroup ends them in one call. A failure stores an error name
 * in error_, after which begin, beginGroup and beginCommentMark return false without touching the
 * database. marksStored_ lists the comment marks this guard added, so commentMarkRefused forgets
 * only those.
 */
#include "library/db/track_write_guard.h"

#include "utl/log/syslog.h"

namespace {

const char* const kFnBeginMark = "TrackWriteGuard::beginCommentMark";

}  // namespace

// Built once on first call and shared by every later call.
const juce::StringArray& TrackWriteGuard::undoKeys() {
    // What an undo writes back into a track (the player's track writer takes
    // these, Genre_2 as the genre).
    static const juce::StringArray keys{"AlbumArtist", "TrackArtist", "AlbumTitle",
                                        "TrackTitle",  "Genre_2",     "Year",
                                        "TrackNumber", "TrackCount",  "Composer"};
    return keys;
}

TrackWriteGuard::Record TrackWriteGuard::undoValuesOf(const Record& current) {
    // A key the player did not give keeps what the undo record holds.
    Record undo;
    // Only keys present in current are copied: a current record with TrackTitle and Comment gives
    // an undo record with TrackTitle alone.
    for (const juce::String& key : undoKeys())
        if (current.containsKey(key)) undo.set(key, current[key]);
    return undo;
}

juce::String TrackWriteGuard::errorName(int sqliteCode) {
    // Every code other than kFull, kError included, maps to databaseNotWritable.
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
    // Keyed by filename: a second begin for the same file replaces the earlier AppliedBefore.
    open_[filename] = before;
    return true;
}

bool TrackWriteGuard::beginGroup(const std::vector<Planned>& planned) {
    if (error_.isNotEmpty()) return false;
    // An empty plan succeeds without a database and leaves inGroup_ unset.
    if (planned.empty()) return true;
    if (db_ == nullptr) {
        utl::syslog(utl::kLogErr, "%s: no database to keep the undo record of %s. not writing it",
                    "TrackWriteGuard::beginGroup", planned.front().filename.toRawUTF8());
        error_ = errorName(SQLiteDB::kError);
        return false;
    }
    std::vector<SQLiteDB::TrackWrite> writes;
    writes.reserve(planned.size());
    for (const Planned& p : planned)
        writes.push_back({p.filename, undoValuesOf(p.current), p.applied});
    std::vector<SQLiteDB::AppliedBefore> before;
    const int rc = db_->beginTrackWrites(writes, before);
    if (rc != SQLiteDB::kDone) {
        error_ = errorName(rc);
        utl::syslog(utl::kLogErr, "%s: not writing %d tracks from %s on: %s",
                    "TrackWriteGuard::beginGroup", static_cast<int>(planned.size()),
                    planned.front().filename.toRawUTF8(), error_.toRawUTF8());
        return false;
    }
    for (size_t i = 0; i < planned.size(); ++i) open_[planned[i].filename] = before[i];
    // While inGroup_ is set, written defers ending each write until endGroup.
    inGroup_ = true;
    return true;
}

bool TrackWriteGuard::beginCommentMark(const juce::String& filename) {
    if (error_.isNotEmpty()) return false;
    if (db_ == nullptr) {
        utl::syslog(utl::kLogErr, "%s: no database to keep the comment mark of %s. not writing it",
                    kFnBeginMark, filename.toRawUTF8());
        error_ = errorName(SQLiteDB::kError);
        return false;
    }
    // Checked before storing, so a mark that already existed is not forgotten if the write is
    // refused.
    const bool markedBefore = db_->getCommentMark(filename) == SQLiteDB::kRow;
    const int rc = db_->storeCommentMark(filename);
    if (rc == SQLiteDB::kDone) {
        if (!markedBefore) marksStored_.addIfNotAlreadyThere(filename);
        return true;
    }
    error_ = errorName(rc);
    utl::syslog(utl::kLogErr, "%s: not writing %s: %s", kFnBeginMark, filename.toRawUTF8(),
                error_.toRawUTF8());
    return false;
}

void TrackWriteGuard::commentMarkRefused(const juce::String& filename) {
    // A mark that existed before this guard stored it stays in place.
    if (db_ == nullptr || !marksStored_.contains(filename)) return;
    marksStored_.removeString(filename);
    // Left behind, the record would only offer an untouched track to undo.
    if (db_->forgetCommentMark(filename) != SQLiteDB::kDone)
        utl::syslog(utl::kLogErr, "%s: the record of %s's comment mark stays",
                    "TrackWriteGuard::commentMarkRefused", filename.toRawUTF8());
}

bool TrackWriteGuard::reached(const juce::String& filename) {
    if (db_ == nullptr) return false;
    // reached ignores error_, but its failure sets error_, so later begins stop.
    const int rc = db_->reachTrackWrite(filename);
    if (rc == SQLiteDB::kDone) return true;
    error_ = errorName(rc);
    return false;
}

void TrackWriteGuard::endGroup() {
    inGroup_ = false;
    // Files that were refused never reach writtenInGroup_ and are not ended here.
    if (db_ != nullptr && !writtenInGroup_.isEmpty()) db_->endTrackWrites(writtenInGroup_);
    writtenInGroup_.clear();
}

void TrackWriteGuard::written(const juce::String& filename) {
    // Erased first, so a later refused call for the same file finds nothing and does nothing.
    open_.erase(filename);
    if (inGroup_) {
        writtenInGroup_.add(filename);
        return;
    }
    // A mark that stays only offers an applied track to undo once more.
    if (db_ != nullptr) db_->endTrackWrite(filename);
}

void TrackWriteGuard::refused(const juce::String& filename, bool restored) {
    const auto found = open_.find(filename);
    // A refusal for a file with no open write, or one already written, is ignored.
    if (found == open_.end()) return;
    if (restored && db_ != nullptr) {
        // The AppliedBefore saved at begin goes back to the database to undo that begin.
        db_->cancelTrackWrite(filename, found->second);
    } else {
        utl::syslog(utl::kLogErr,
                    "%s: %s may hold part of the refused values; it stays offered to undo",
                    "TrackWriteGuard::refused", filename.toRawUTF8());
        // Its note that the write began, on the disk: after a power cut the
        // track is judged by what it holds, as after a kill.
        if (db_ != nullptr) db_->makeCommitsDurable();
    }
    // The open write is dropped in both branches.
    open_.erase(found);
}
