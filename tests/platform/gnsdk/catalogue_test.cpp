// The catalogue's JSON form and the builder that fingerprints its files.
#include "platform/gnsdk/catalogue/catalogue.h"

#include <gtest/gtest.h>

#include "platform/gnsdk/catalogue/catalogue_builder.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/support/temp_home.h"

namespace {

// One genre with names in two languages, and one album with two tracks. Track 1 names "one.wav",
// which the tests supply or rename. Track 2 has no file but its own artist, genre, date and
// composer. "discs" is a number, while "disc" is text.
const char* const kDescription = R"({
  "genres": [ { "id": 7, "names": { "eng": ["Rock", "Alternative", "Indie Rock"],
                                     "ger": ["Rock", "Alternativ"] } } ],
  "albums": [ {
    "title": "Blue Rooms", "artist": "The Lanterns", "date": "1999",
    "date_released": "1999-04-01", "disc": "1", "discs": 2, "composer": "A. Writer",
    "genre": 7, "coverart_url": "http://127.0.0.1:1/art/blue.jpg",
    "tracks": [ { "number": 1, "title": "Door", "file": "one.wav", "product_id": "P-1" },
                { "number": 2, "title": "Wall", "artist": "Guest", "genre": 7,
                  "date": "2000", "composer": "B. Writer" } ]
  } ]
})";

// Besides the copied fields, this checks that the numeric discs comes back as text and that
// findGenre returns null for an id no genre has.
TEST(Catalogue, ParsesEveryFieldOfADescription) {
    gnsdk::Catalogue c;
    std::string error;
    ASSERT_TRUE(gnsdk::parseCatalogue(kDescription, &c, &error)) << error;
    ASSERT_EQ(c.albums.size(), 1u);
    const gnsdk::CatalogueAlbum& a = c.albums[0];
    EXPECT_EQ(a.title, "Blue Rooms");
    EXPECT_EQ(a.artist, "The Lanterns");
    EXPECT_EQ(a.dateReleased, "1999-04-01");
    EXPECT_EQ(a.discs, "2") << "a number is taken as its decimal text";
    EXPECT_EQ(a.coverartUrl, "http://127.0.0.1:1/art/blue.jpg");
    EXPECT_EQ(a.genre, 7);
    ASSERT_EQ(a.tracks.size(), 2u);
    EXPECT_EQ(a.tracks[0].file, "one.wav");
    EXPECT_EQ(a.tracks[0].productId, "P-1");
    EXPECT_EQ(a.tracks[1].artist, "Guest");
    EXPECT_EQ(a.tracks[1].composer, "B. Writer");
    ASSERT_NE(c.findGenre(7), nullptr);
    EXPECT_EQ(c.findGenre(7)->names.at("ger").size(), 2u);
    EXPECT_EQ(c.findGenre(8), nullptr);
}

// Each document must be refused, with an error that contains the reason as a substring, so longer
// messages still pass. Trailing text after a valid object is refused like invalid JSON.
TEST(Catalogue, RefusesMalformedDocumentsWithAReason) {
    struct Case {
        const char* name;
        const char* json;
        const char* reason;
    };
    const Case cases[] = {
        {"not-json", "{albums", "not a JSON object"},
        {"trailing-garbage", R"({"albums": []} x)", "not a JSON object"},
        {"array-root", "[]", "not a JSON object"},
        {"no-albums", R"({"genres": []})", "no \"albums\" list"},
        {"album-without-title", R"({"albums": [{"artist": "A", "tracks": []}]})",
         "missing \"title\""},
        {"album-without-tracks", R"({"albums": [{"title": "T", "artist": "A"}]})",
         "no \"tracks\" list"},
        {"track-number-text",
         R"({"albums": [{"title": "T", "artist": "A", "tracks": [{"number": "1", "title": "x"}]}]})",
         "not a whole number"},
        {"negative-track-number",
         R"({"albums": [{"title": "T", "artist": "A", "tracks": [{"number": -1, "title": "x"}]}]})",
         "out of range"},
        {"bad-fingerprint",
         R"({"albums": [{"title": "T", "artist": "A", "tracks": [{"number": 1, "title": "x", "fingerprint": "AQ"}]}]})",
         "does not decode"},
        {"genre-names-not-list",
         R"({"genres": [{"id": 1, "names": {"eng": "Rock"}}], "albums": []})", "not a list"},
        // Found by the catalogue's fuzz target: refused without a reason.
        {"genre-not-object", R"({"genres":["a","b"]})", "a genre is not an object"},
    };
    for (const Case& c : cases) {
        // Puts the case name in any failure message from this iteration.
        SCOPED_TRACE(c.name);
        gnsdk::Catalogue catalogue;
        std::string error;
        EXPECT_FALSE(gnsdk::parseCatalogue(c.json, &catalogue, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// The cached WAV's folder becomes the audio folder, and "one.wav" (7 characters) is replaced by
// the WAV's file name. The stored fingerprint must equal the one fingerprintFile gives for the
// same file.
TEST(Catalogue, BuilderFingerprintsTheFilesAndTheResultReadsBack) {
    kvtest::TempHome home;
    const std::string wav = gnsdktest::musicFile(51, "wav");
    ASSERT_FALSE(wav.empty());
    const std::string folder = wav.substr(0, wav.rfind('/'));
    std::string description = kDescription;
    description.replace(description.find("one.wav"), 7, wav.substr(wav.rfind('/') + 1));
    std::string json;
    std::string error;
    ASSERT_TRUE(gnsdk::buildCatalogue(description, folder, &json, &error)) << error;
    gnsdk::Catalogue c;
    ASSERT_TRUE(gnsdk::parseCatalogue(json, &c, &error)) << error;
    // The built JSON must have no "file" keys.
    EXPECT_EQ(json.find("\"file\""), std::string::npos) << "files stay out of the catalogue";
    std::vector<uint32_t> direct;
    ASSERT_TRUE(gnsdk::fingerprintFile(wav, &direct, &error)) << error;
    EXPECT_EQ(c.albums[0].tracks[0].fingerprint, direct);
    EXPECT_TRUE(c.albums[0].tracks[1].fingerprint.empty()) << "a track without a file";
    EXPECT_EQ(c.albums[0].tracks[1].artist, "Guest");
    EXPECT_EQ(c.genres[0].names.at("eng")[2], "Indie Rock");

    // A missing file names the album and track.
    description = kDescription;
    // The temporary home holds no "one.wav", so the file is missing.
    EXPECT_FALSE(gnsdk::buildCatalogue(description, home.path(), &json, &error));
    EXPECT_NE(error.find("Blue Rooms"), std::string::npos) << error;
    EXPECT_NE(error.find("one.wav"), std::string::npos) << error;
}

// The file starts like a WAV but holds no audio. Without a skipped list, the build fails and the
// error names the file.
TEST(Catalogue, BuilderRefusesAFileThatIsNoAudio) {
    kvtest::TempHome home;
    ASSERT_TRUE(kvtest::writeFile(home.file("one.wav"), "RIFF\x10\0\0\0WAVEjunkjunk"));
    std::string json;
    std::string error;
    EXPECT_FALSE(gnsdk::buildCatalogue(kDescription, home.path(), &json, &error));
    EXPECT_NE(error.find("one.wav"), std::string::npos) << error;
}

// Same file, but with a skipped list the failure becomes one entry naming the album and file. The
// track keeps its tags and an empty fingerprint.
TEST(Catalogue, BuilderCanSkipAFileItCannotReadAndSayWhich) {
    kvtest::TempHome home;
    ASSERT_TRUE(kvtest::writeFile(home.file("one.wav"), "RIFF\x10\0\0\0WAVEjunkjunk"));
    std::string json;
    std::string error;
    std::vector<std::string> skipped;
    ASSERT_TRUE(gnsdk::buildCatalogue(kDescription, home.path(), &json, &error, &skipped)) << error;
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_NE(skipped[0].find("Blue Rooms"), std::string::npos) << skipped[0];
    EXPECT_NE(skipped[0].find("one.wav"), std::string::npos) << skipped[0];
    gnsdk::Catalogue c;
    ASSERT_TRUE(gnsdk::parseCatalogue(json, &c, &error)) << error;
    EXPECT_TRUE(c.albums[0].tracks[0].fingerprint.empty()) << "found by its tags only";
    EXPECT_EQ(c.albums[0].tracks[0].title, "Door");
}

// The tool runs as a separate process. Exit 2 means usage: no arguments, or --audio without a
// value. Exit 1 means a missing or malformed description. Exit 0 means success.
TEST(CatalogueTool, SkipsAnUnreadableFileWithALineThatNamesItAndWritesNothingOnFailure) {
    kvtest::TempHome home;
    const std::string tool = KV_GNSDK_CATALOGUE_TOOL;
    const std::string wav = gnsdktest::musicFile(51, "wav");
    ASSERT_FALSE(wav.empty());
    const std::string out = home.file("catalogue.json");
    const std::string errors = home.file("errors.txt");

    EXPECT_EQ(gnsdktest::runProgram({tool}), 2) << "usage";
    EXPECT_EQ(gnsdktest::runProgram({tool, "--albums", home.file("albums.json"), "--audio"}), 2);
    EXPECT_EQ(gnsdktest::runProgram({tool, "--albums", home.file("missing.json"), "--audio",
                                     home.path(), "--out", out}),
              1);
    // "albums" is a number, not a list.
    ASSERT_TRUE(kvtest::writeFile(home.file("bad.json"), "{ \"albums\": 3 }"));
    EXPECT_EQ(gnsdktest::runProgram(
                  {tool, "--albums", home.file("bad.json"), "--audio", home.path(), "--out", out}),
              1);
    // Neither failed run may have written the output file.
    EXPECT_TRUE(kvtest::readFile(out).empty()) << "a failed build writes nothing";

    // Track 1 names a file that is no audio, and track 3 one that is missing:
    // both are skipped, each with a line, and the rest is written.
    std::string description = kDescription;
    ASSERT_TRUE(kvtest::writeFile(home.file("one.wav"), "RIFF\x10\0\0\0WAVEjunkjunk"));
    // The text that ends track 2's object. Tracks 3 and 4 are inserted right after it: track 3
    // names a file that does not exist, and track 4 gives the cached WAV's absolute path.
    const std::string lastTrack = R"("B. Writer" })";
    description.insert(description.find(lastTrack) + lastTrack.size(),
                       R"(, { "number": 3, "title": "Window", "file": "missing.wav" },)"
                       R"( { "number": 4, "title": "Stair", "file": ")" +
                           wav + "\" }");
    ASSERT_TRUE(kvtest::writeFile(home.file("albums.json"), description));
    // Standard error goes to the errors file through runProgram's errorPath.
    ASSERT_EQ(gnsdktest::runProgram({tool, "--albums", home.file("albums.json"), "--audio",
                                     home.path(), "--out", out},
                                    errors),
              0);
    const std::string said = kvtest::readFile(errors);
    // Each skip line shows the file joined to the --audio folder.
    EXPECT_NE(said.find("skipped album \"Blue Rooms\", track 1: " + home.file("one.wav")),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("skipped album \"Blue Rooms\", track 3: " + home.file("missing.wav")),
              std::string::npos)
        << said;
    gnsdk::Catalogue c;
    std::string error;
    ASSERT_TRUE(gnsdk::parseCatalogue(kvtest::readFile(out), &c, &error)) << error;
    // All four tracks are kept. Only track 4 (index 3), whose absolute path is read as given, gets
    // a fingerprint.
    ASSERT_EQ(c.albums[0].tracks.size(), 4u);
    EXPECT_TRUE(c.albums[0].tracks[0].fingerprint.empty());
    EXPECT_TRUE(c.albums[0].tracks[2].fingerprint.empty());
    EXPECT_FALSE(c.albums[0].tracks[3].fingerprint.empty());
}

}  // namespace
