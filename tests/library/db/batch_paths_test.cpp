// The batch write maps the importer's records straight to their columns
// and takes the general path for records with keys it cannot map. Both
// paths must make the same writes and leave the same rows.
#include "tests/library/db/db_fixture.h"

namespace kvtest {
namespace {

using Strings = std::vector<std::string>;

// Builds an import record with a fixed artist and album, an empty album artist, and the track
// number reused as the artwork count. An empty file or state is passed on as given.
juce::StringPairArray importRecord(const char* file, const char* title, const char* genre,
                                   const char* number, const char* year, const char* state) {
    return record({{"Filename", file},
                   {"TrackTitle", title},
                   {"TrackArtist", "Artist"},
                   {"AlbumArtist", ""},
                   {"AlbumTitle", "Album"},
                   {"Genre_2", genre},
                   {"TrackNumber", number},
                   {"Year", year},
                   {"AlbumArt", number},
                   {"state", state}});
}

// One database written through one of the two paths.
struct Side {
    // Opens SQLiteDB and a raw connection on the same file, then adds the audit triggers. They
    // refer to track and track_info, so they are created after the SQLiteDB has opened the path.
    Side(const std::string& path, bool general) : general(general) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        db = std::make_unique<SQLiteDB>(juce::String(path));
        raw = std::make_unique<RawSqlite>(path);
        raw->mustExec(
            "CREATE TABLE audit ( what TEXT );"
            "CREATE TRIGGER a1 AFTER INSERT ON track_info BEGIN INSERT INTO audit VALUES ('insert "
            "' || NEW.trackId || ' ' || NEW.state); END;"
            "CREATE TRIGGER a2 AFTER UPDATE ON track_info BEGIN INSERT INTO audit VALUES ('update "
            "' || NEW.trackId || ' ' || NEW.state); END;"
            "CREATE TRIGGER a3 AFTER INSERT ON track BEGIN INSERT INTO audit VALUES ('track ' || "
            "NEW.Filename); END;");
    }
    // Takes the records by value, so adding NotAColumn on the general side never reaches the
    // caller's list, whichever side EXPECT_EQ evaluates first.
    int write(SQLiteDB::RecordList records) {
        // A key that names no column sends a record down the general path.
        if (general)
            for (auto& r : records) r.set("NotAColumn", "x");
        return db->writeTrackInfo(records);
    }
    // Every value of every track_info row with its type, by file and state.
    Strings rows() {
        // quote() shows each value with its type, so NULL, '' and 7 versus '7' all differ. The
        // columns come from the table's own list, so any column is compared.
        Strings quoted;
        for (const std::string& column :
             raw->column("select name from pragma_table_info('track_info') order by cid"))
            quoted.push_back("quote(i.\"" + column + "\")");
        std::string sql = "select t.Filename";
        for (const std::string& q : quoted) sql += " || '|' || " + q;
        // Sorted by file and then state, so the two databases compare row by row.
        return raw->column(sql +
                           " from track_info i join track t on t.id = i.trackId order by "
                           "t.Filename, i.state");
    }
    Strings audit() { return raw->column("select what from audit order by rowid"); }

    bool general;
    std::unique_ptr<SQLiteDB> db;
    std::unique_ptr<RawSqlite> raw;
};

class BatchPathsTest : public TrackDbTest {
protected:
    // Creates two databases in separate folders under home_, one for each path.
    BatchPathsTest()
        : direct(home_.path() + "/direct/CleanupDB", false),
          general(home_.path() + "/general/CleanupDB", true) {}

    // Both sides get the same records, and their return codes, every stored row and every audited
    // write must match; step names the stage in a failure message.
    void writeBoth(const SQLiteDB::RecordList& records, const char* step) {
        EXPECT_EQ(direct.write(records), general.write(records)) << step;
        EXPECT_EQ(direct.rows(), general.rows()) << step;
        EXPECT_EQ(direct.audit(), general.audit()) << step;
    }

    Side direct;
    Side general;
};

TEST_F(BatchPathsTest, BothPathsMakeTheSameWritesAndRows) {
    // Edge values for both paths: empty values, a blank genre, a number with letters, a negative
    // year, d twice (first with an empty state), and a record with no file.
    const SQLiteDB::RecordList first = {
        importRecord("/m/a.mp3", "A", "Jazz", "1", "1959", "0"),
        importRecord("/m/b.mp3", "B", "", "", "", "0"),
        importRecord("/m/c.mp3", "C", " ", "7abc", "-3", "0"),
        importRecord("/m/d.mp3", "", "", "01", "", ""),
        importRecord("/m/d.mp3", "D twice", "Rock", "2", "", "0"),
        importRecord("", "no file", "", "", "", "0"),
    };
    writeBoth(first, "first import");
    // Four files get rows; the record without a file gets none.
    ASSERT_EQ(direct.rows().size(), 4u);

    writeBoth(first, "unchanged import");
    EXPECT_EQ(direct.audit().size(), general.audit().size());

    // A clean-up applied to c; a file whose track row came from elsewhere.
    writeBoth({importRecord("/m/c.mp3", "C cleaned", "Pop", "7", "2001", "1")}, "applied");
    for (Side* side : {&direct, &general}) {
        // Written straight to each side: e with only a state-1 row and g with only a state-2 row,
        // as if made elsewhere.
        ASSERT_EQ(side->db->writeTrackInfo("/m/e.mp3", importRecord("", "E", "", "", "", "1")),
                  SQLiteDB::kDone);
        ASSERT_EQ(side->db->writeTrackInfo("/m/g.mp3", importRecord("", "G", "", "", "", "2")),
                  SQLiteDB::kDone);
    }

    writeBoth(
        {
            importRecord("/m/a.mp3", "A changed", "Jazz", "1", "1959", "0"),
            importRecord("/m/b.mp3", "B", "Blues", "", "", "0"),
            importRecord("/m/b.mp3", "B", "", "", "", "0"),
            importRecord("/m/c.mp3", "C again", "", "", "", "0"),
            importRecord("/m/d.mp3", "D twice", "Rock", "02", "", "0"),
            importRecord("/m/e.mp3", "E imported", "", "", "", "0"),
            importRecord("/m/f.mp3", "F", "", "5", "1970", "0"),
            importRecord("/m/g.mp3", "G imported", "", "", "", "0"),
        },
        "changed import");
    writeBoth({importRecord("/m/c.mp3", "C cleaned twice", "Pop", "8", "2002", "1")},
              "applied again");
    // a, b, d and f have one row each; c has its state-0 and state-1 rows; e has only its state-1
    // row; g has its state-2 row and a new state-0 row, nine in all.
    EXPECT_EQ(direct.rows().size(), 9u) << "e keeps no undo record, g gets one";
}

}  // namespace
}  // namespace kvtest
