// KivoroXpcomPayloadFactory: the exact payload texts the page receives, and
// reading the page's track lists, malformed ones included.
#include <gtest/gtest.h>

#include "app/json/json_array.h"
#include "app/json/json_keys.h"
#include "app/json/kivoro_xpcom_payload_factory.h"
#include "tests/app/json/page_log.h"

namespace {

// Sets each key in list order with its value read as UTF-8, so the keys appear in the order given.
TrackRecord record(std::initializer_list<std::pair<const char*, const char*>> values) {
    TrackRecord r;
    for (const auto& [key, value] : values)
        r.set(key, juce::String::fromUTF8(value));
    return r;
}

TEST(PayloadFactoryTest, TrackPayloadOfAFileOnlyRecordLeavesOutAlbumIdAndError) {
    JSONObject out;
    // With only Filename set and an empty album id and error, both trackId and fileName come from
    // the file name, the text fields are present but empty, and neither albumId nor error appears.
    KivoroXpcomPayloadFactory::makeTrackPayload(record({{"Filename", "/m/a.mp3"}}), "", "", out);
    EXPECT_EQ(out.toString(),
              R"({ "tracks": [ { "trackId": "/m/a.mp3", "fileName": "/m/a.mp3", "trackTitle": "",)"
              R"( "album": "", "artist": "", "albumArtist": "" } ] })");
}

TEST(PayloadFactoryTest, TrackPayloadWithAlbumIdAndErrorPutsThemFirstAndLast) {
    JSONObject out;
    KivoroXpcomPayloadFactory::makeTrackPayload(
        record({{"Filename", "/m/b.m4a"}, {"TrackID", "ignored"}, {"TrackTitle", "Song"},
                {"AlbumTitle", "LP"}, {"TrackArtist", "Band"}, {"AlbumArtist", "Various"}}),
        "12", "artSaveFailed", out);
    // A non-empty album id leads the track object, and a non-empty error adds an "error" object
    // holding the name after the tracks array.
    EXPECT_EQ(out.toString(),
              R"({ "tracks": [ { "albumId": "12", "trackId": "/m/b.m4a", "fileName": "/m/b.m4a",)"
              R"( "trackTitle": "Song", "album": "LP", "artist": "Band", "albumArtist": "Various" } ],)"
              R"( "error": { "name": "artSaveFailed" } })");
}

TEST(PayloadFactoryTest, AnalyzerPayloadPutsTheTenCountersInThePagesOrder) {
    AnalyzerCounts c;
    c.numberOfTracksInCollection = 1;
    c.numberOfTracksAnalyzed = 2;
    c.numberOfDirtyTracks = 3;
    c.missingTrackName = 4;
    c.missingTrackArtist = 5;
    c.missingAlbumName = 6;
    c.missingTrackNumber = 7;
    c.missingGenre = 8;
    c.missingYear = 9;
    c.missingArtwork = 10;
    JSONObject out;
    KivoroXpcomPayloadFactory::makeAnalyzerPayload(c, out);
    // The expected order differs from the assignment order above: numberOfDirtyTracks (3) comes
    // before numberOfTracksAnalyzed (2), so the values 1 to 10 do not read in sequence.
    EXPECT_EQ(out.toString(),
              R"({ "numberOfTracksInCollection": 1, "numberOfDirtyTracks": 3,)"
              R"( "numberOfTracksAnalyzed": 2, "missingTrackName": 4, "missingTrackArtist": 5,)"
              R"( "missingAlbumName": 6, "missingTrackNumber": 7, "missingGenre": 8,)"
              R"( "missingYear": 9, "missingArtwork": 10 })");
}

// In each case an empty key or error means that part is left out of the payload.
struct TrackListCase {
    const char* name;
    const char* key;
    const char* error;
    const char* expected;

    friend void PrintTo(const TrackListCase& c, std::ostream* os) { *os << c.name; }
};

class TrackListPayloadTest : public ::testing::TestWithParam<TrackListCase> {};

TEST_P(TrackListPayloadTest, BuildsTheListWithOrWithoutKeyAndError) {
    const TrackListCase& c = GetParam();
    JSONObject out;
    // Each of the two names becomes an object holding only its trackId.
    KivoroXpcomPayloadFactory::makeTrackListPayload(juce::StringArray({"a", "b"}), c.key, c.error,
                                                    out);
    EXPECT_EQ(out.toString(), c.expected);
}

// With a non-empty key, the tracks array and any error are nested in an object under that key;
// without one, both sit at the top level.
INSTANTIATE_TEST_SUITE_P(
    Shapes, TrackListPayloadTest,
    ::testing::Values(
        TrackListCase{"plain", "", "",
                      R"({ "tracks": [ { "trackId": "a" }, { "trackId": "b" } ] })"},
        TrackListCase{"plain_error", "", "busy",
                      R"({ "tracks": [ { "trackId": "a" }, { "trackId": "b" } ], "error": { "name": "busy" } })"},
        TrackListCase{"keyed", "processing", "",
                      R"({ "processing": { "tracks": [ { "trackId": "a" }, { "trackId": "b" } ] } })"},
        TrackListCase{"keyed_error", "pending", "busy",
                      R"({ "pending": { "tracks": [ { "trackId": "a" }, { "trackId": "b" } ], "error": { "name": "busy" } } })"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PayloadFactoryTest, UndoPayloadIsAKeyedListOfTheOneFile) {
    JSONObject out;
    KivoroXpcomPayloadFactory::makeUndoPayload("/m/a.mp3", "undoFailed", out);
    // The undo payload is the keyed form under "undo" with the one file as its only trackId, the
    // same shape as the keyed_error track list.
    EXPECT_EQ(out.toString(),
              R"({ "undo": { "tracks": [ { "trackId": "/m/a.mp3" } ], "error": { "name": "undoFailed" } } })");
}

TEST(PayloadFactoryTest, BinPayloadsLeaveOutAnEmptyTitleForThatTrackOnly) {
    const TrackRecordList records = {
        record({{"Filename", "/m/a.mp3"}, {"TrackID", "1"}, {"TrackTitle", "One"}}),
        record({{"Filename", "/m/b.mp3"}, {"TrackID", "2"}}),
    };
    // Bin payloads order members fileName, trackId, trackTitle, and here trackId comes from the
    // record's TrackID, unlike makeTrackPayload.
    const char* tracks = R"({ "tracks": [ { "fileName": "/m/a.mp3", "trackId": "1", "trackTitle": "One" },)"
                         R"( { "fileName": "/m/b.mp3", "trackId": "2" } ] })";
    // The second record has no TrackTitle, so only its trackTitle member is missing while the
    // first keeps "One".
    JSONObject processing, pending, plain;
    KivoroXpcomPayloadFactory::makeProcessingPayload(records, processing);
    KivoroXpcomPayloadFactory::makePendingPayload(records, pending);
    KivoroXpcomPayloadFactory::tracksToJSON(records, plain);
    EXPECT_EQ(plain.toString(), tracks);
    // processing and pending are exactly the tracksToJSON text nested under their key.
    EXPECT_EQ(processing.toString(), juce::String("{ \"processing\": ") + tracks + " }");
    EXPECT_EQ(pending.toString(), juce::String("{ \"pending\": ") + tracks + " }");

    JSONObject none;
    // An empty record list still gives an empty tracks array, not a missing member.
    KivoroXpcomPayloadFactory::makePendingPayload({}, none);
    EXPECT_EQ(none.toString(), R"({ "pending": { "tracks": [ ] } })");
}

TEST(PayloadFactoryTest, CleanUndoPayloadPairsOriginalAndCleanValues) {
    // Records come in pairs for the same track: the original values first, then the clean ones.
    const TrackRecordList pairs = {
        record({{"TrackID", "/m/a.mp3"}, {"Filename", "/m/a.mp3"}, {"TrackTitle", "old"},
                {"TrackArtist", "x"}, {"AlbumTitle", "y"}, {"TrackNumber", "3"}}),
        record({{"TrackID", "/m/a.mp3"}, {"Filename", "/m/a.mp3"}, {"TrackTitle", "New"},
                {"TrackArtist", "X"}, {"AlbumTitle", "Y"}, {"TrackNumber", "3"}}),
    };
    JSONObject out;
    KivoroXpcomPayloadFactory::makeCleanUndoPayload(pairs, out);
    // Each pair makes one track: the trackId from the pair, "original" from the first record and
    // "clean" from the second, each with artist, album, trackTitle, trackNumber and fileName in
    // that order.
    EXPECT_EQ(out.toString(),
              R"({ "undo": { "tracks": [ { "trackId": "/m/a.mp3",)"
              R"( "original": { "artist": "x", "album": "y", "trackTitle": "old", "trackNumber": "3", "fileName": "/m/a.mp3" },)"
              R"( "clean": { "artist": "X", "album": "Y", "trackTitle": "New", "trackNumber": "3", "fileName": "/m/a.mp3" } } ] } })");
}

TEST(PayloadFactoryTest, CleanUndoPayloadOfAnOddCountStopsAtTheLastFullPair) {
    // PageLog points the log file into a temporary home, so contains sees only lines written
    // during this test.
    kvtest::PageLog log;
    TrackRecordList records;
    // Three records give one full pair, 1 and 2, plus a leftover 3, which is dropped and logged
    // with the count.
    for (const char* id : {"1", "2", "3"})
        records.push_back(record({{"TrackID", id}}));
    JSONObject out;
    KivoroXpcomPayloadFactory::makeCleanUndoPayload(records, out);

    JSONObject undo;
    JSONArray tracks;
    ASSERT_TRUE(out.getObject(JSONKeys::kUndo, undo));
    ASSERT_TRUE(undo.getObject(JSONKeys::kTracks, tracks));
    ASSERT_EQ(tracks.size(), 1);
    JSONObject only;
    ASSERT_TRUE(tracks.getObject(0, only));
    // The pair's trackId comes from its first record, so the one track reads "1".
    EXPECT_EQ(only.getString(JSONKeys::kTrackId), "1");
    EXPECT_TRUE(log.contains("odd record count 3"));

    JSONObject single;
    // A single record makes no pair, so the tracks array is empty.
    KivoroXpcomPayloadFactory::makeCleanUndoPayload({record({{"TrackID", "1"}})}, single);
    EXPECT_EQ(single.toString(), R"({ "undo": { "tracks": [ ] } })");
}

// Reading the page's track lists. Each case lists the records it must give,
// as "key=value;key=value" (the record's keys in the reader's order).
struct TracksListCase {
    const char* name;
    const char* payload;
    // The expected records in describe's format; an empty string stands for a record with no keys
    // set.
    std::vector<const char*> records;
    const char* logged;  // a text the log must hold, or null

    friend void PrintTo(const TracksListCase& c, std::ostream* os) { *os << c.name; }
};

// Joins key=value pairs in the record's own key order, so comparisons check the order as well as
// the content.
std::string describe(const TrackRecord& r) {
    std::string s;
    for (int i = 0; i < r.size(); ++i) {
        if (!s.empty())
            s += ";";
        s += (r.getAllKeys()[i] + "=" + r.getAllValues()[i]).toStdString();
    }
    return s;
}

class ParseTracksListTest : public ::testing::TestWithParam<TracksListCase> {};

TEST_P(ParseTracksListTest, ReadsWhatItCanAndAppends) {
    const TracksListCase& c = GetParam();
    kvtest::PageLog log;
    // The seeded record shows that parseJSONTracksList appends to out and never clears it.
    TrackRecordList out = {record({{"Filename", "already there"}})};
    KivoroXpcomPayloadFactory::parseJSONTracksList(juce::String::fromUTF8(c.payload), out);

    // One more than the expected records, because of the seed at index 0.
    ASSERT_EQ(out.size(), c.records.size() + 1);
    EXPECT_EQ(describe(out[0]), "Filename=already there");
    for (size_t i = 0; i < c.records.size(); ++i)
        EXPECT_EQ(describe(out[i + 1]), c.records[i]) << "record " << i;
    if (c.logged != nullptr) {
        // Streaming the log text makes a failing case show what was actually written.
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
}

// Expected reader behaviour: trackId, coverArt and fileName become TrackID, AlbumArt and Filename
// in that order, empty texts and other members are skipped, and elements that are not objects or
// members of the wrong type still add a record with no keys. Text that does not parse, a tracks
// member that is not an array, or a top level that is not an object adds nothing, and these cases
// expect a log line.
INSTANTIATE_TEST_SUITE_P(
    Payloads, ParseTracksListTest,
    ::testing::Values(
        TracksListCase{"one_file_and_an_unrelated_member",
                       R"({"tracks": [{"fileName": "/m/a.mp3", "rating": 5}]})",
                       {"Filename=/m/a.mp3"}, nullptr},
        TracksListCase{"all_three_members",
                       R"({"tracks": [{"fileName": "/m/a.mp3", "coverArt": "http://x/y.jpg", "trackId": "/m/a.mp3"},)"
                       R"( {"trackId": "/m/b.mp3"}]})",
                       {"TrackID=/m/a.mp3;AlbumArt=http://x/y.jpg;Filename=/m/a.mp3", "TrackID=/m/b.mp3"},
                       nullptr},
        TracksListCase{"empty_texts_are_not_set", R"({"tracks": [{"trackId": "", "fileName": "f"}]})",
                       {"Filename=f"}, nullptr},
        TracksListCase{"empty_list", R"({"tracks": []})", {}, nullptr},
        TracksListCase{"no_tracks_member", R"({"other": 1})", {}, nullptr},
        TracksListCase{"not_json", "tracks: a, b", {}, "unable to parse JSON payload: tracks: a, b"},
        TracksListCase{"truncated", R"({"tracks": [{"trackId": "a"})", {},
                       "unable to parse JSON payload"},
        TracksListCase{"tracks_is_a_text", R"({"tracks": "/m/a.mp3"})", {},
                       "\"tracks\" is not an array"},
        TracksListCase{"tracks_is_an_object", R"({"tracks": {"trackId": "a"}})", {},
                       "\"tracks\" is not an array"},
        TracksListCase{"top_level_array", R"([{"trackId": "a"}])", {},
                       "did not receive expected JSON result"},
        TracksListCase{"top_level_null", "null", {}, "did not receive expected JSON result"},
        TracksListCase{"elements_that_are_not_objects",
                       R"({"tracks": [1, "x", null, [], {"trackId": "t"}]})", {"", "", "", "", "TrackID=t"},
                       nullptr},
        TracksListCase{"members_of_the_wrong_type",
                       R"({"tracks": [{"trackId": 5, "fileName": ["a"], "coverArt": {"u": 1}}]})", {""},
                       nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PayloadFactoryTest, AnUnreadablePayloadWithAPasswordIsNotLogged) {
    kvtest::PageLog log;
    TrackRecordList out;
    // A truncated payload with a password member fails to parse and adds no records.
    KivoroXpcomPayloadFactory::parseJSONTracksList(R"({"password": "secret", )", out);
    EXPECT_TRUE(out.empty());
    // For this payload the log line shows "private message" in place of the text, so the
    // password's value never reaches the log file.
    EXPECT_TRUE(log.contains("unable to parse JSON payload: private message")) << log.text();
    EXPECT_FALSE(log.contains("secret"));
}

}  // namespace
