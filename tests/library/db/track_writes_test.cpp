// The undo record of a write into a user's track: stored in one synced
// transaction before the file is touched, kept through later imports and
// later clean-ups, put back when the write is taken back, found again after
// the program was killed, and refused as a whole when the database cannot
// take it (read-only, full, locked by another program).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "library/db/track_write_guard.h"
#include "tests/library/db/db_fixture.h"
#include "tests/support/scoped_mount.h"
#include "utl/sys/boot_identity.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const char* const kFile = "/music/a.mp3";

juce::StringPairArray imported(const char* title) {
    return record({{"Filename", kFile},
                   {"TrackTitle", title},
                   {"TrackArtist", "miles"},
                   {"TrackNumber", "1"},
                   {"state", "0"}});
}

class TrackWritesTest : public TrackDbTest {
protected:
    void SetUp() override {
        db_ = openDb();
        ASSERT_TRUE(db_->isOpen());
        ASSERT_EQ(db_->writeTrackInfo(SQLiteDB::RecordList{imported("so what (live)")}),
                  SQLiteDB::kDone);
    }
    std::string value(int state, const char* column) {
        return raw().value(std::string("select ") + column +
                           " from track_info i join track t on t.id = i.trackId where "
                           "t.Filename = '" +
                           kFile + "' and i.state = " + std::to_string(state));
    }
    std::int64_t rows(int state) {
        return raw().count(
            "select count(*) from track_info i join track t on t.id = i.trackId where "
            "t.Filename = '" +
            std::string(kFile) + "' and i.state = " + std::to_string(state));
    }
    Strings unfinished() {
        juce::StringArray files;
        EXPECT_EQ(db_->getUnfinishedTrackWrites(files), SQLiteDB::kDone);
        Strings out;
        for (const auto& f : files) out.push_back(f.toStdString());
        return out;
    }
    int begin(const char* current, const char* applied, SQLiteDB::AppliedBefore& before) {
        return db_->beginTrackWrite(kFile, record({{"TrackTitle", current}, {"TrackCount", "12"}}),
                                    record({{"TrackTitle", applied}, {"TrackCount", "9"}}), before);
    }

    std::unique_ptr<SQLiteDB> db_;
};

TEST_F(TrackWritesTest, TheUndoValuesAreTheTracksValuesBeforeItsFirstWriteAndStaySo) {
    // The user renamed the track in the player after the import.
    SQLiteDB::AppliedBefore before;
    ASSERT_EQ(begin("So What (user's)", "So What", before), SQLiteDB::kDone);
    EXPECT_FALSE(before.existed);
    EXPECT_EQ(value(0, "TrackTitle"), "So What (user's)");
    EXPECT_EQ(value(0, "TrackCount"), "12");
    EXPECT_EQ(value(0, "TrackArtist"), "miles") << "a value the player did not give stays";
    EXPECT_EQ(value(1, "TrackTitle"), "So What");
    EXPECT_EQ(unfinished(), Strings{kFile}) << "marked as being written";

    // The import, also while the write is not finished, never touches them.
    ASSERT_EQ(db_->writeTrackInfo(SQLiteDB::RecordList{imported("renamed in the library")}),
              SQLiteDB::kDone);
    EXPECT_EQ(value(0, "TrackTitle"), "So What (user's)");
    ASSERT_EQ(db_->endTrackWrite(kFile), SQLiteDB::kDone);
    EXPECT_TRUE(unfinished().empty());
    ASSERT_EQ(db_->writeTrackInfo(SQLiteDB::RecordList{imported("renamed again")}),
              SQLiteDB::kDone);
    EXPECT_EQ(value(0, "TrackTitle"), "So What (user's)");

    // A second clean-up of the track keeps the first undo values.
    ASSERT_EQ(begin("So What", "So What?", before), SQLiteDB::kDone);
    EXPECT_TRUE(before.existed);
    EXPECT_EQ(str(before.values["TrackTitle"]), "So What");
    EXPECT_EQ(value(0, "TrackTitle"), "So What (user's)");
    EXPECT_EQ(value(1, "TrackTitle"), "So What?");
    EXPECT_EQ(rows(0), 1);
    EXPECT_EQ(rows(1), 1);
}

// A later clean-up whose identification gave no value for a field leaves
// that field alone, so the track still holds the earlier clean-up's value:
// the applied row keeps it, for an undo to take back. A refused write puts
// the earlier row back as it was.
TEST_F(TrackWritesTest, ALaterCleanUpKeepsTheEarlierValuesOfTheFieldsItLeavesAlone) {
    SQLiteDB::AppliedBefore before;
    ASSERT_EQ(
        db_->beginTrackWrite(
            kFile, record({{"TrackTitle", "so what (live)"}}),
            record({{"TrackTitle", "So What"}, {"Composer", "Miles"}, {"Year", "1959"}}), before),
        SQLiteDB::kDone);
    ASSERT_EQ(db_->endTrackWrite(kFile), SQLiteDB::kDone);
    ASSERT_EQ(db_->beginTrackWrite(
                  kFile, record({{"TrackTitle", "So What"}}),
                  record({{"TrackTitle", "So What?"}, {"Composer", ""}, {"Year", ""}}), before),
              SQLiteDB::kDone);
    EXPECT_EQ(value(1, "TrackTitle"), "So What?");
    EXPECT_EQ(value(1, "Composer"), "Miles");
    EXPECT_EQ(value(1, "Year"), "1959");
    EXPECT_EQ(value(3, "TrackTitle"), "So What") << "the earlier row, while the write is under way";

    ASSERT_EQ(db_->cancelTrackWrite(kFile, before), SQLiteDB::kDone);
    EXPECT_EQ(value(1, "TrackTitle"), "So What");
    EXPECT_EQ(value(1, "Composer"), "Miles");
    EXPECT_EQ(rows(3), 0);
}

TEST_F(TrackWritesTest, ACancelledWritePutsTheAppliedRowAndItsMarkBack) {
    struct Case {
        const char* name;
        bool appliedBefore;     // an earlier clean-up's row
        bool unfinishedBefore;  // ... whose write never ended
    };
    const Case cases[] = {{"first clean-up", false, false},
                          {"cleaned before", true, false},
                          {"cleaned before, unfinished", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raw().mustExec("delete from track_info where state = 1; delete from writing_tracks;");
        SQLiteDB::AppliedBefore before;
        if (c.appliedBefore) {
            ASSERT_EQ(begin("old", "earlier", before), SQLiteDB::kDone);
            if (!c.unfinishedBefore) {
                ASSERT_EQ(db_->endTrackWrite(kFile), SQLiteDB::kDone);
            }
        }
        ASSERT_EQ(begin("earlier", "refused", before), SQLiteDB::kDone);
        ASSERT_EQ(db_->cancelTrackWrite(kFile, before), SQLiteDB::kDone);
        EXPECT_EQ(rows(1), c.appliedBefore ? 1 : 0);
        if (c.appliedBefore) {
            EXPECT_EQ(value(1, "TrackTitle"), "earlier");
        }
        EXPECT_EQ(unfinished(), c.unfinishedBefore ? Strings{kFile} : Strings{});
    }
}

// A write whose file was never begun when the program stopped is taken back
// at the next start as a refused one is: a track never cleaned loses its
// applied values (and its undo record follows imports again), one cleaned
// before gets the applied values it had. A write that began keeps them.
TEST_F(TrackWritesTest, AWriteThatNeverBeganIsTakenBackAtTheNextStart) {
    struct Case {
        const char* name;
        bool cleanedBefore;
        bool begun;  // the file's write began
    };
    const Case cases[] = {{"first clean-up, never begun", false, false},
                          {"cleaned before, never begun", true, false},
                          {"first clean-up, begun", false, true},
                          {"cleaned before, begun", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raw().mustExec("delete from track_info where state <> 0; delete from writing_tracks;");
        SQLiteDB::AppliedBefore before;
        if (c.cleanedBefore) {
            ASSERT_EQ(begin("old", "earlier", before), SQLiteDB::kDone);
            ASSERT_EQ(db_->endTrackWrite(kFile), SQLiteDB::kDone);
            EXPECT_EQ(rows(3), 0) << "kept only while a write is under way";
        }
        ASSERT_EQ(begin("earlier", "new", before), SQLiteDB::kDone);
        EXPECT_EQ(rows(3), c.cleanedBefore ? 1 : 0);
        bool reached = true;
        ASSERT_EQ(db_->getTrackWriteReached(kFile, reached), SQLiteDB::kDone);
        EXPECT_FALSE(reached);
        if (c.begun) {
            ASSERT_EQ(db_->reachTrackWrite(kFile), SQLiteDB::kDone);
            ASSERT_EQ(db_->getTrackWriteReached(kFile, reached), SQLiteDB::kDone);
            EXPECT_TRUE(reached);
        }
        ASSERT_EQ(db_->settleTrackWrite(kFile, c.begun), SQLiteDB::kDone);
        EXPECT_TRUE(unfinished().empty());
        EXPECT_EQ(rows(3), 0);
        EXPECT_EQ(raw().count("select count(*) from unreached_tracks"), 0);
        if (c.begun) {
            EXPECT_EQ(value(1, "TrackTitle"), "new");
        } else if (c.cleanedBefore) {
            EXPECT_EQ(value(1, "TrackTitle"), "earlier");
            EXPECT_EQ(value(1, "TrackCount"), "9");
        } else {
            EXPECT_EQ(rows(1), 0);
            ASSERT_EQ(db_->writeTrackInfo(SQLiteDB::RecordList{imported("renamed later")}),
                      SQLiteDB::kDone);
            EXPECT_EQ(value(0, "TrackTitle"), "renamed later") << "the undo record follows";
        }
    }
}

// A cover repair's comment mark: a record of its own, stored before the
// file is touched, which neither makes the track cleaned nor keeps its undo
// record from following imports.
TEST_F(TrackWritesTest, ACommentMarkIsRecordedWithoutAppliedValues) {
    EXPECT_EQ(db_->getCommentMark(kFile), SQLiteDB::kDone);
    EXPECT_EQ(db_->getCommentMark("/music/unknown.mp3"), SQLiteDB::kNotFound);
    ASSERT_EQ(db_->storeCommentMark(kFile), SQLiteDB::kDone);
    ASSERT_EQ(db_->storeCommentMark(kFile), SQLiteDB::kDone) << "marked twice";
    EXPECT_EQ(db_->getCommentMark(kFile), SQLiteDB::kRow);
    EXPECT_EQ(rows(1), 0);
    EXPECT_TRUE(unfinished().empty());
    ASSERT_EQ(db_->writeTrackInfo(SQLiteDB::RecordList{imported("renamed later")}),
              SQLiteDB::kDone);
    EXPECT_EQ(value(0, "TrackTitle"), "renamed later");

    raw().mustExec(
        "CREATE TRIGGER refuse BEFORE INSERT ON marked_tracks BEGIN SELECT RAISE(ABORT, "
        "'refused'); END;");
    EXPECT_NE(db_->storeCommentMark("/music/b.mp3"), SQLiteDB::kDone);
    EXPECT_EQ(db_->getCommentMark("/music/b.mp3"), SQLiteDB::kNotFound) << "all or nothing";
}

// A write the player refused whole never put the mark into the file: the
// record this repair stored goes with it, so the track is not offered to
// undo; a record an earlier repair stored stays, as the file holds that
// mark.
TEST_F(TrackWritesTest, ARefusedMarkTakesBackOnlyTheRecordItStored) {
    const std::string earlier = "/music/earlier.mp3";
    {
        TrackWriteGuard repair(db_.get());
        ASSERT_TRUE(repair.beginCommentMark(earlier));
    }
    TrackWriteGuard repair(db_.get());
    ASSERT_TRUE(repair.beginCommentMark(kFile));
    ASSERT_TRUE(repair.beginCommentMark(earlier));
    EXPECT_EQ(db_->getCommentMark(kFile), SQLiteDB::kRow);
    repair.commentMarkRefused(kFile);
    repair.commentMarkRefused(earlier);
    EXPECT_EQ(db_->getCommentMark(kFile), SQLiteDB::kDone);
    EXPECT_EQ(db_->getCommentMark(earlier), SQLiteDB::kRow);
}

// A group's undo records go in one transaction: all of them, or, when one
// cannot be stored, none (every file of the group stays unwritten); the
// group's marks then go together, and only the ones named.
TEST_F(TrackWritesTest, AGroupsUndoRecordsAreStoredAllOrNoneAndItsMarksGoTogether) {
    const Strings files = {kFile, "/music/b.mp3", "/music/c.mp3"};
    std::vector<SQLiteDB::TrackWrite> writes;
    for (const std::string& file : files) {
        const std::string user = "user " + file, clean = "clean " + file;
        writes.push_back({juce::String(file), record({{"TrackTitle", user.c_str()}}),
                          record({{"TrackTitle", clean.c_str()}})});
    }
    const auto appliedRows = [&] {
        return raw().count("select count(*) from track_info where state = 1");
    };

    // The third track's mark is refused: the first two are not kept either.
    raw().mustExec(
        "CREATE TRIGGER refuse BEFORE INSERT ON writing_tracks WHEN (select Filename from track "
        "where id = NEW.trackId) = '/music/c.mp3' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    std::vector<SQLiteDB::AppliedBefore> before;
    EXPECT_NE(db_->beginTrackWrites(writes, before), SQLiteDB::kDone);
    EXPECT_EQ(appliedRows(), 0);
    EXPECT_TRUE(unfinished().empty());
    EXPECT_EQ(value(0, "TrackTitle"), "so what (live)") << "the undo record is the import's";

    raw().mustExec("DROP TRIGGER refuse;");
    ASSERT_EQ(db_->beginTrackWrites(writes, before), SQLiteDB::kDone);
    ASSERT_EQ(before.size(), 3u);
    for (const auto& b : before) EXPECT_FALSE(b.existed);
    EXPECT_EQ(appliedRows(), 3);
    EXPECT_EQ(value(0, "TrackTitle"), "user " + std::string(kFile));
    EXPECT_EQ(unfinished(), files);

    // Each track knows its place in the order of the group's writes, and
    // the boot of the system the group was stored in.
    ASSERT_FALSE(utl::bootIdentity().empty()) << "the system says no boot identity";
    SQLiteDB::TrackWritePlace first, place;
    for (size_t i = 0; i < files.size(); ++i) {
        ASSERT_EQ(db_->getTrackWritePlace(juce::String(files[i]), place), SQLiteDB::kDone);
        if (i == 0) first = place;
        EXPECT_NE(place.group, 0);
        EXPECT_EQ(place.group, first.group) << files[i];
        EXPECT_EQ(place.position, static_cast<std::int64_t>(i)) << files[i];
        juce::String boot;
        ASSERT_EQ(db_->getTrackWriteBoot(juce::String(files[i]), boot), SQLiteDB::kDone);
        EXPECT_EQ(boot.toStdString(), utl::bootIdentity()) << files[i];
    }

    // The first and last were written; the second's mark (and place) stays.
    juce::StringArray written;
    written.add(kFile);
    written.add("/music/c.mp3");
    ASSERT_EQ(db_->endTrackWrites(written), SQLiteDB::kDone);
    EXPECT_EQ(unfinished(), Strings{"/music/b.mp3"});
    EXPECT_EQ(raw().column("select t.Filename from write_order o join track t on t.id = "
                           "o.trackId"),
              Strings{"/music/b.mp3"});

    // A later group while that one is still listed: a number of its own.
    const std::vector<SQLiteDB::TrackWrite> later = {writes[0]};
    ASSERT_EQ(db_->beginTrackWrites(later, before), SQLiteDB::kDone);
    ASSERT_EQ(db_->getTrackWritePlace(kFile, place), SQLiteDB::kDone);
    EXPECT_NE(place.group, first.group);
    EXPECT_EQ(place.position, 0);
}

// A write begun by a program that is then killed: the undo record is in the
// file when the next program opens it, and the track is found unfinished.
TEST_F(TrackWritesTest, TheUndoRecordOfAKilledProgramIsThereAtTheNextStart) {
    db_.reset();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SQLiteDB db{juce::String(dbPath())};
        SQLiteDB::AppliedBefore before;
        const int rc = db.beginTrackWrite(kFile, record({{"TrackTitle", "before"}}),
                                          record({{"TrackTitle", "after"}}), before);
        if (rc == SQLiteDB::kDone) ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the store failed: " << WEXITSTATUS(status);
    db_ = openDb();
    EXPECT_EQ(unfinished(), Strings{kFile});
    EXPECT_EQ(value(0, "TrackTitle"), "before");
    EXPECT_EQ(value(1, "TrackTitle"), "after");
}

// The file runs with a write-ahead log while open and is a plain journal
// file again once closed, so it opens read-only in a read-only folder.
TEST_F(TrackWritesTest, TheFileKeepsALogOnlyWhileItIsOpen) {
    {
        RawSqlite during(dbPath());
        EXPECT_EQ(during.value("PRAGMA journal_mode"), "wal");
    }
    db_.reset();
    EXPECT_FALSE(fs::exists(dbPath() + "-wal"));
    RawSqlite after(dbPath());
    EXPECT_EQ(after.value("PRAGMA journal_mode"), "delete");
}

// A database that cannot take the undo record stores none of it, and the
// guard over a pass of writes says why and asks no more.
class RefusedTrackWrites : public TrackWritesTest {
protected:
    void expectRefused(int expectedCode, const char* expectedName) {
        captureLog();
        SQLiteDB::AppliedBefore before;
        EXPECT_EQ(begin("So What (user's)", "So What", before), expectedCode);
        TrackWriteGuard guard(db_.get());
        EXPECT_FALSE(
            guard.begin(kFile, record({{"TrackTitle", "x"}}), record({{"TrackTitle", "y"}})));
        EXPECT_EQ(str(guard.error()), expectedName);
        // Refused at once from then on, for every file of the pass: the
        // database is not asked again (it would log its refusal).
        EXPECT_EQ(
            logLines(utl::kLogErr, "unable to store the undo record of " + std::string(kFile)), 2);
        EXPECT_FALSE(guard.begin("/music/b.mp3", {}, {}));
        EXPECT_EQ(logLines(utl::kLogErr, "unable to store the undo record of /music/b.mp3"), 0);
        EXPECT_EQ(str(guard.error()), expectedName);
    }
    void expectNothingStored() {
        EXPECT_EQ(value(0, "TrackTitle"), "so what (live)");
        EXPECT_EQ(rows(1), 0);
        EXPECT_TRUE(unfinished().empty());
    }
};

TEST_F(RefusedTrackWrites, ByAFailureHalfWayThroughTheTransaction) {
    raw().mustExec(
        "CREATE TRIGGER refuse BEFORE INSERT ON writing_tracks BEGIN SELECT RAISE(ABORT, "
        "'refused'); END;");
    expectRefused(SQLITE_CONSTRAINT, "databaseNotWritable");
    expectNothingStored();
}

TEST_F(RefusedTrackWrites, ByAnotherProgramHoldingTheWriteLock) {
    RawSqlite other(dbPath());
    other.mustExec("BEGIN IMMEDIATE;");
    expectRefused(SQLiteDB::kBusy, "databaseNotWritable");
    other.mustExec("ROLLBACK;");
    expectNothingStored();
}

TEST_F(RefusedTrackWrites, ByAReadOnlyFolder) {
    db_.reset();
    ScopedMount readOnly = ScopedMount::readOnly(fs::path(dbPath()).parent_path().string());
    ASSERT_TRUE(readOnly.mounted()) << readOnly.error();
    db_ = openDb();
    ASSERT_TRUE(db_->isOpen()) << "a read-only file still opens for reading";
    juce::StringPairArray row;
    EXPECT_EQ(db_->getTrackInfoByFilename(row, kFile, 0), SQLiteDB::kRow);
    expectRefused(SQLiteDB::kReadOnly, "databaseNotWritable");
    expectNothingStored();
    db_.reset();
}

TEST_F(RefusedTrackWrites, ByAFullDisk) {
    db_.reset();
    const std::string folder = fs::path(dbPath()).parent_path().string();
    ScopedMount small = ScopedMount::smallFileSystemHolding(folder, 512 * 1024);
    ASSERT_TRUE(small.mounted()) << small.error();
    db_ = openDb();
    ASSERT_TRUE(db_->isOpen());
    ASSERT_GT(fillFileSystem(folder), 0u);
    expectRefused(SQLiteDB::kFull, "databaseFull");
    expectNothingStored();
    db_.reset();
}

}  // namespace
}  // namespace kvtest
