// Which fields an undo writes back and which it keeps, and what a write the
// program never finished left in a track, case by case.
#include "engine/cleanup/undo_plan.h"

#include <gtest/gtest.h>

namespace {

using undoplan::Record;
using undoplan::WriteLeft;

Record record(std::initializer_list<std::pair<const char*, const char*>> values) {
    Record out;
    for (const auto& [key, value] : values) out.set(key, value);
    return out;
}

struct UndoCase {
    const char* name;
    const char* key;
    const char* undo;     // the value before the apply
    const char* applied;  // what the apply wrote ("" for nothing)
    const char* earlier;  // what an earlier clean-up wrote, kept while the apply is unfinished
    const char* current;  // the player's value now (null: the player gives none)
    bool withAlbumArtist;
    bool written;  // the undo writes the field back
    bool kept;     // named as the user's value
};

const UndoCase kUndoCases[] = {
    {"holds the applied value", "TrackTitle", "track a", "So What", "", "So What", true, true,
     false},
    {"changed by the user", "TrackTitle", "track a", "So What", "", "mine", true, false, true},
    {"put back by the user", "TrackTitle", "track a", "So What", "", "track a", true, true, false},
    {"cleared by the user", "TrackTitle", "track a", "So What", "", nullptr, true, false, true},
    {"cleared by the user, and empty before", "Composer", "", "Bach", "", nullptr, true, true,
     false},
    {"not written by the apply", "Composer", "Bach", "", "", "Me", true, false, false},
    {"a number as the apply wrote it", "Year", "1998", "1959", "", "1959", true, true, false},
    {"a number by its integer", "TrackNumber", "", "07", "", "7", true, true, false},
    {"0 is no number", "TrackCount", "", "3", "", "0", true, true, false},
    {"a number the user changed", "Year", "1998", "1959", "", "2011", true, false, true},
    {"AlbumArtist on a player without it", "AlbumArtist", "", "Miles Davis", "", nullptr, false,
     false, false},
    {"AlbumArtist on a player with it", "AlbumArtist", "", "Miles Davis", "", "Miles Davis", true,
     true, false},
    // A write that never finished over an earlier clean-up: the track may
    // hold either clean-up's value.
    {"holds the earlier clean-up's value", "TrackTitle", "track a", "So What", "Blue in Green",
     "Blue in Green", true, true, false},
    {"holds the unfinished write's value", "TrackTitle", "track a", "So What", "Blue in Green",
     "So What", true, true, false},
    {"written only by the earlier clean-up", "Composer", "", "", "Bach", "Bach", true, true, false},
    {"changed by the user after both", "AlbumTitle", "old", "Kind of Blue", "First Album", "mine",
     true, false, true},
};

class PlanUndo : public ::testing::TestWithParam<UndoCase> {};

TEST_P(PlanUndo, TakesBackOnlyWhatStillHoldsAnAppliedValue) {
    const UndoCase& c = GetParam();
    Record current = record({{"Filename", "/m/a.mp3"}});
    if (c.current) current.set(c.key, c.current);
    const undoplan::UndoFields fields = undoplan::planUndo(
        record({{c.key, c.undo}}), {record({{c.key, c.applied}}), record({{c.key, c.earlier}})},
        current, c.withAlbumArtist);
    EXPECT_EQ(!fields.leftAlone.contains(c.key), c.written);
    EXPECT_EQ(fields.kept.contains(c.key), c.kept);
    // Every other field: no clean-up wrote any of them.
    EXPECT_EQ(fields.leftAlone.size(), c.written ? 8 : 9);
    EXPECT_EQ(fields.kept.size(), c.kept ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Fields, PlanUndo, ::testing::ValuesIn(kUndoCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

TEST(PlanUndo, ATrackWithoutAppliedValuesHasNothingTakenBack) {
    const undoplan::UndoFields fields =
        undoplan::planUndo(record({{"TrackTitle", "a"}}), {Record(), Record()},
                           record({{"TrackTitle", "b"}, {"Year", "1"}}), true);
    EXPECT_EQ(fields.leftAlone.size(), 9);
    EXPECT_TRUE(fields.kept.isEmpty());
}

struct LeftCase {
    const char* name;
    Record current;
    WriteLeft left;
};

TEST(WhatTheWriteLeft, WholeNothingOrPart) {
    const Record before = record({{"TrackTitle", "track a"},
                                  {"AlbumTitle", "old"},
                                  {"Year", "1998"},
                                  {"TrackArtist", "Miles Davis"}});
    const Record applied = record({{"TrackTitle", "So What"},
                                   {"AlbumTitle", "Kind of Blue"},
                                   {"Year", "1959"},
                                   {"TrackArtist", "Miles Davis"},
                                   {"Composer", ""}});
    const LeftCase cases[] = {
        {"written",
         record({{"TrackTitle", "So What"},
                 {"AlbumTitle", "Kind of Blue"},
                 {"Year", "1959"},
                 {"TrackArtist", "Miles Davis"}}),
         WriteLeft::whole},
        {"not touched", before, WriteLeft::nothing},
        {"not touched, then changed by the user",
         record({{"TrackTitle", "mine"},
                 {"AlbumTitle", "old"},
                 {"Year", "1998"},
                 {"TrackArtist", "Miles Davis"}}),
         WriteLeft::nothing},
        {"written in part",
         record({{"TrackTitle", "So What"},
                 {"AlbumTitle", "old"},
                 {"Year", "1998"},
                 {"TrackArtist", "Miles Davis"}}),
         WriteLeft::part},
    };
    for (const LeftCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(undoplan::whatTheWriteLeft(before, applied, c.current, true), c.left);
    }
    // A write that changes no value shows nothing to tell apart: it counts
    // as written.
    EXPECT_EQ(undoplan::whatTheWriteLeft(before, before, before, true), WriteLeft::whole);
}

}  // namespace
