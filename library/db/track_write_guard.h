#pragma once
// TrackWriteGuard: the one way the program writes into a user's track.
//
// Before the player is asked to change a track, the values the track holds
// at that moment (its undo values) and the values about to be written are
// committed to the database, synced to disk (SQLiteDB::beginTrackWrite). A
// track whose undo values cannot be stored is not written: the page hears
// why ("databaseNotWritable", "databaseFull"), and every later track of the
// same pass is refused the same way without asking the database again (a
// database that refused one write refuses the next; a lock held by another
// program would make each track wait the whole busy time-out).
//
// After the write: written() clears the mark; refused() puts the database
// back when the track holds its earlier values again (the player refused
// the whole file, or its values were put back), and otherwise keeps the
// mark, so that the half-written track is offered to undo.
//
// A group of tracks can be begun at once (one sync for all, with the order
// their files are written in and the system's boot identity); each track is
// noted as reached just before its file is written (a commit a killed
// program keeps and a power cut may take back), so that the next start can
// tell the tracks of a group a stopped program never began to write
// (unfinished_writes.h) from one it was writing. A refused write is taken
// back, or noted as reached, on the disk before the group goes on.
//
// Threads: one guard belongs to one pass on one thread. Ownership: the
// database is borrowed (null stands for "no database": nothing is written).
#include <juce_core/juce_core.h>

#include <map>
#include <vector>

#include "library/db/sqlite_db.h"

class TrackWriteGuard {
public:
    using Record = juce::StringPairArray;

    explicit TrackWriteGuard(SQLiteDB* db = nullptr) : db_(db) {}

    // True when `current` (the track's values as the player gives them now)
    // is stored as its undo values and `applied` as the values being
    // written: the file may be written. False: it may not, and error() says
    // why for the page.
    bool begin(const juce::String& filename, const Record& current, const Record& applied);
    // begin for a group of tracks in one synced transaction, before any of
    // their files is written: all may be written, or none. Until endGroup,
    // the marks of the written ones stay and go together then.
    struct Planned {
        juce::String filename;
        Record current, applied;
    };
    bool beginGroup(const std::vector<Planned>& planned);
    void endGroup();
    // Just before a begun track's file is written: it is no longer listed
    // as not reached. False (error() says why): the database cannot note
    // it, and the file must not be written.
    bool reached(const juce::String& filename);
    // A cover repair's comment mark on a track: the record that lets an
    // undo take it back is stored first (SQLiteDB::storeCommentMark); false:
    // the track may not be written, and error() says why.
    bool beginCommentMark(const juce::String& filename);
    // The player refused the whole write of a track begun with
    // beginCommentMark: a record stored for it goes (the file got no mark);
    // one kept from an earlier repair stays.
    void commentMarkRefused(const juce::String& filename);
    // The player took the values.
    void written(const juce::String& filename);
    // The player refused them; `restored`: the track holds its values from
    // before the write again.
    void refused(const juce::String& filename, bool restored);

    // The page's name for the database's refusal; empty while it refused
    // nothing.
    const juce::String& error() const { return error_; }

    // The keys an undo writes back, as the player reads and writes them.
    static const juce::StringArray& undoKeys();
    static Record undoValuesOf(const Record& current);
    // The page's name for a database that did not store a write's undo
    // record with this SQLite code.
    static juce::String errorName(int sqliteCode);

private:
    SQLiteDB* db_;
    juce::String error_;
    std::map<juce::String, SQLiteDB::AppliedBefore> open_;
    bool inGroup_ = false;
    juce::StringArray writtenInGroup_;
    // The comment marks whose records beginCommentMark stored.
    juce::StringArray marksStored_;
};
