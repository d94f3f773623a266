// The stand-in player's library file: locations, persistent ids, a library
// as the player writes it, and a library taken into the player's store and
// written out again.
#include "platform/player/library_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/player/stand_in_player.h"
#include "tests/support/temp_home.h"

namespace kv::player {
namespace {

struct LocationCase {
    const char* name;
    const char* path;
    const char* location;
};
// Makes a failing parameter print as its case name rather than as the raw pointers of its three
// fields.
void PrintTo(const LocationCase& c, std::ostream* os) {
    *os << c.name;
}

class Locations : public ::testing::TestWithParam<LocationCase> {};

// Each case runs both directions, so encoding must lose nothing. For example, "/My Music/a+b.mp3"
// turns its blank into %20 but keeps '+', and decoding %20 gives the blank back.
TEST_P(Locations, BothWays) {
    EXPECT_EQ(pathToLocation(GetParam().path), GetParam().location);
    EXPECT_EQ(locationToPath(GetParam().location), GetParam().path);
}

// The trailing lambda names every instantiated test after its case, so each name must be unique
// and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Paths, Locations,
    ::testing::Values(
        LocationCase{"plain", "/music/a.mp3", "file://localhost/music/a.mp3"},
        LocationCase{"blank_and_plus", "/My Music/a+b.mp3", "file://localhost/My%20Music/a+b.mp3"},
        LocationCase{"percent_and_hash", "/m/100% #1.mp3", "file://localhost/m/100%25%20%231.mp3"},
        LocationCase{"utf8", "/m/Caf\xC3\xA9.mp3", "file://localhost/m/Caf%C3%A9.mp3"},
        LocationCase{"drive", "C:/Music/x.mp3", "file://localhost/C:/Music/x.mp3"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another scheme or another host yields "" (no local path), while the scheme and "localhost" match
// in any letter case. A '%' not followed by two hex digits is kept literally instead of failing
// the whole location.
TEST(Locations, OnlyLocalFileUrlsArePaths) {
    EXPECT_EQ(locationToPath("http://radio.example/stream"), "");
    EXPECT_EQ(locationToPath("file://server/share/x.mp3"), "");
    EXPECT_EQ(locationToPath("FILE://LOCALHOST/m/x.mp3"), "/m/x.mp3");
    EXPECT_EQ(locationToPath("file://localhost/m/bad%zzescape"), "/m/bad%zzescape");
}

// Formatting pads to sixteen digits in upper case. Parsing takes either case but only exactly
// sixteen hex digits. Anything else parses to 0, so 0 also stands for "no id".
TEST(PersistentIds, SixteenHexDigits) {
    EXPECT_EQ(formatPersistentId(0x0123456789ABCDEFull), "0123456789ABCDEF");
    EXPECT_EQ(parsePersistentId("0123456789abcdef"), 0x0123456789ABCDEFull);
    EXPECT_EQ(parsePersistentId("0123456789ABCDE"), 0u);    // 15 digits
    EXPECT_EQ(parsePersistentId("0123456789ABCDEF0"), 0u);  // 17 digits
    EXPECT_EQ(parsePersistentId("0123456789ABCDEG"), 0u);
}

// Folding lowers letters, two-byte UTF-8 capitals included, and leaves digits, '_' and '-'
// untouched.
TEST(PathCase, FoldsLettersOnly) {
    EXPECT_EQ(foldPathCase("/Music/ABC.MP3"), "/music/abc.mp3");
    EXPECT_EQ(foldPathCase("/M/\xC3\x89T\xC3\x89.mp3"), "/m/\xC3\xA9t\xC3\xA9.mp3");  // ÉTÉ
    EXPECT_EQ(foldPathCase("/M/\xC5\x81\xC3\x93"
                           "D\xC5\xB9"),
              "/m/\xC5\x82\xC3\xB3"
              "d\xC5\xBA");  // ŁÓDŹ
    EXPECT_EQ(foldPathCase("/m/1_2-3"), "/m/1_2-3");
}

// A small library as the player writes it: a file track, a stream, a track
// the master playlist forgot, a folder with a playlist inside.
const char* const kPlayerLibrary = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>Major Version</key><integer>1</integer>
	<key>Minor Version</key><integer>1</integer>
	<key>Application Version</key><string>7.7.1.11</string>
	<key>Features</key><integer>5</integer>
	<key>Music Folder</key><string>file://localhost/old/Music/</string>
	<key>Library Persistent ID</key><string>1122334455667788</string>
	<key>Tracks</key>
	<dict>
		<key>101</key>
		<dict>
			<key>Track ID</key><integer>101</integer>
			<key>Name</key><string>Song &#38; Dance</string>
			<key>Artist</key><string>Band</string>
			<key>Album Artist</key><string>Band</string>
			<key>Album</key><string>Record</string>
			<key>Genre</key><string>Rock</string>
			<key>Kind</key><string>MPEG audio file</string>
			<key>Total Time</key><integer>215000</integer>
			<key>Disc Number</key><integer>1</integer>
			<key>Disc Count</key><integer>2</integer>
			<key>Track Number</key><integer>3</integer>
			<key>Track Count</key><integer>12</integer>
			<key>Year</key><integer>1999</integer>
			<key>Date Added</key><date>2008-01-02T03:04:05Z</date>
			<key>Bit Rate</key><integer>192</integer>
			<key>Comments</key><string>first line</string>
			<key>Compilation</key><true/>
			<key>Artwork Count</key><integer>1</integer>
			<key>Persistent ID</key><string>00000000000000A1</string>
			<key>Track Type</key><string>File</string>
			<key>Location</key><string>file://localhost/music/Song%20One.mp3</string>
		</dict>
		<key>102</key>
		<dict>
			<key>Track ID</key><integer>102</integer>
			<key>Name</key><string>Radio</string>
			<key>Persistent ID</key><string>00000000000000A2</string>
			<key>Track Type</key><string>URL</string>
			<key>Location</key><string>http://radio.example/stream</string>
		</dict>
		<key>103</key>
		<dict>
			<key>Track ID</key><integer>103</integer>
			<key>Name</key><string>Forgotten</string>
			<key>Persistent ID</key><string>00000000000000A3</string>
			<key>Location</key><string>file://localhost/music/forgotten.mp3</string>
		</dict>
	</dict>
	<key>Playlists</key>
	<array>
		<dict>
			<key>Name</key><string>Library</string>
			<key>Master</key><true/>
			<key>Playlist ID</key><integer>200</integer>
			<key>Playlist Persistent ID</key><string>00000000000000B0</string>
			<key>Visible</key><false/>
			<key>All Items</key><true/>
			<key>Playlist Items</key>
			<array>
				<dict><key>Track ID</key><integer>102</integer></dict>
				<dict><key>Track ID</key><integer>101</integer></dict>
				<dict><key>Track ID</key><integer>999</integer></dict>
			</array>
		</dict>
		<dict>
			<key>Name</key><string>Folder</string>
			<key>Playlist ID</key><integer>201</integer>
			<key>Playlist Persistent ID</key><string>00000000000000B1</string>
			<key>Folder</key><true/>
			<key>All Items</key><true/>
		</dict>
		<dict>
			<key>Name</key><string>Inside</string>
			<key>Playlist ID</key><integer>202</integer>
			<key>Playlist Persistent ID</key><string>00000000000000B2</string>
			<key>Parent Persistent ID</key><string>00000000000000B1</string>
			<key>Smart Info</key><data>AQEA</data>
			<key>Playlist Items</key>
			<array>
				<dict><key>Track ID</key><integer>101</integer></dict>
			</array>
		</dict>
	</array>
</dict>
</plist>
)";

// Each test gets a fresh temporary home holding the player-written library above, plus one artwork
// file for track 101.
class PlayerLibraryFile : public ::testing::Test {
protected:
    PlayerLibraryFile() {
        std::filesystem::create_directories(folder());
        kvtest::writeFile(folder() + "/" + kLibraryFileName, kPlayerLibrary);
        std::filesystem::create_directories(folder() + "/Artwork/00000000000000A1");
        // The artwork folder is named by track 101's persistent id (00000000000000A1). That is how
        // the load finds exactly one artwork file for that track.
        kvtest::writeFile(folder() + "/Artwork/00000000000000A1/1.png", "\x89PNG\r\n\x1A\nx");
    }
    std::string folder() const { return home.file("lib"); }

    kvtest::TempHome home;
};

// Used after a plain load and again after a pass through the store, so both routes must end in the
// same model. Keys with no field of their own (Total Time, Compilation, Date Added) stay in
// `other` with their plist type.
void expectThePlayersLibrary(LibraryModel& library) {
    ASSERT_EQ(library.tracks().size(), 3u);
    const StoredTrack& song = *library.trackById(101);
    EXPECT_EQ(song.kind, 1);
    // The stored location is decoded to a path: "Song%20One.mp3" becomes "Song One.mp3". The
    // name's "&#38;" comes back as '&'.
    EXPECT_EQ(song.location, "/music/Song One.mp3");
    EXPECT_EQ(*song.name, "Song & Dance");
    EXPECT_EQ(*song.artist, "Band");
    EXPECT_EQ(*song.albumArtist, "Band");
    EXPECT_EQ(*song.album, "Record");
    EXPECT_EQ(*song.genre, "Rock");
    EXPECT_EQ(*song.comment, "first line");
    // A key absent from the file stays an empty optional, not an empty string.
    EXPECT_FALSE(song.composer.has_value());
    EXPECT_EQ(song.year, 1999);
    EXPECT_EQ(song.trackNumber, 3);
    EXPECT_EQ(song.trackCount, 12);
    EXPECT_EQ(song.discNumber, 1);
    EXPECT_EQ(song.discCount, 2);
    EXPECT_EQ(song.bitRate, 192);
    EXPECT_EQ(song.persistentId, 0xA1u);
    ASSERT_EQ(song.artworkFiles.size(), 1u);
    EXPECT_NE(song.other.find("Total Time"), nullptr);
    EXPECT_TRUE(song.other.find("Compilation")->isTrue());
    EXPECT_EQ(song.other.find("Date Added")->type, Plist::Type::Date);

    const StoredTrack& radio = *library.trackById(102);
    // The stream has no local path, so its field is "" and its URL survives only as the kept
    // "Location" key.
    EXPECT_EQ(radio.kind, 3);
    EXPECT_EQ(radio.location, "");
    EXPECT_EQ(radio.other.find("Location")->text, "http://radio.example/stream");
    EXPECT_EQ(library.trackById(103)->kind, 1);  // no Track Type: a file by its location

    // The master playlist drops unknown ids and takes in forgotten tracks.
    EXPECT_EQ(library.master().items, (std::vector<std::int32_t>{102, 101, 103}));
    const StoredPlaylist& inside = *library.playlistById(202);
    EXPECT_EQ(inside.parentPersistentId, 0xB1u);
    EXPECT_EQ(inside.items, (std::vector<std::int32_t>{101}));
    EXPECT_NE(inside.other.find("Smart Info"), nullptr);
    // Playlist 201 carries "Folder" true in the file and must load with specialKind 4. Its child
    // 202 links to it through parentPersistentId 0xB1.
    EXPECT_EQ(library.playlistById(201)->specialKind, 4);
    EXPECT_EQ(library.versionText, "7.7.1.11");
}

TEST_F(PlayerLibraryFile, LoadsALibraryAsThePlayerWritesIt) {
    LibraryModel library;
    std::string error;
    ASSERT_TRUE(library.load(folder(), &error)) << error;
    expectThePlayersLibrary(library);
}

// An older player's library file is taken into the store at the first
// opening and written out from it: nothing is lost on the way, and a second
// way through writes the same file.
TEST_F(PlayerLibraryFile, TakenIntoTheStoreAndWrittenOutKeepsEverything) {
    // Opening a folder that holds only a library file takes it into the store and writes the file
    // anew from the store. `saved` is that first output.
    ASSERT_TRUE(StandInPlayer::open(folder()));
    const std::string saved = kvtest::readFile(folder() + "/" + kLibraryFileName);
    EXPECT_NE(
        saved.find("<key>Location</key><string>file://localhost/music/Song%20One.mp3</string>"),
        std::string::npos);
    // The checks pick out a re-encoded location, the artwork count and the library persistent id,
    // each as the player's file had them.
    EXPECT_NE(saved.find("<key>Artwork Count</key><integer>1</integer>"), std::string::npos);
    EXPECT_NE(saved.find("<key>Library Persistent ID</key><string>1122334455667788</string>"),
              std::string::npos);

    LibraryModel again;
    std::string error;
    ASSERT_TRUE(again.load(folder(), &error)) << error;
    // Reading the written file must give the same model as reading the player's own file.
    expectThePlayersLibrary(again);
    // The store is the truth from now on: a file another program writes is
    // written again from it, the same as before.
    kvtest::writeFile(folder() + "/" + kLibraryFileName, again.render());
    ASSERT_TRUE(StandInPlayer::open(folder()));
    // Byte-for-byte equality shows that a second open rewrites from the store and that writing is
    // stable across runs.
    EXPECT_EQ(kvtest::readFile(folder() + "/" + kLibraryFileName), saved);
}

// A track added after a load must not reuse ids 101–103. It must be reachable by persistent id and
// by location, and it must be appended to the master playlist.
TEST_F(PlayerLibraryFile, NewTracksGetFreshIdsAndJoinTheLibrary) {
    LibraryModel library;
    ASSERT_TRUE(library.load(folder(), nullptr));
    StoredTrack track;
    track.location = "/music/new.mp3";
    StoredTrack& added = library.addTrack(track);
    EXPECT_GT(added.trackId, 103);
    EXPECT_NE(added.persistentId, 0u);
    EXPECT_EQ(library.trackByPersistentId(added.persistentId), &added);
    EXPECT_EQ(library.master().items.back(), added.trackId);
    EXPECT_EQ(library.trackByLocation("/music/new.mp3"), &added);
    // Lookup by location is exact. A path differing only in letter case finds nothing, even though
    // foldPathCase exists.
    EXPECT_EQ(library.trackByLocation("/MUSIC/NEW.MP3"), nullptr) << "letter case counts";
}

// A file track whose location is no local file URL (another host, or a
// file URL without "localhost") keeps that location through the store.
TEST(PlayerLibraryFileLocations, ForeignFileLocationsSurviveASave) {
    kvtest::TempHome home;
    const std::string folder = home.file("lib");
    std::filesystem::create_directories(folder);
    kvtest::writeFile(folder + "/" + kLibraryFileName, R"(<plist version="1.0"><dict>
<key>Tracks</key><dict>
<key>5</key><dict><key>Track ID</key><integer>5</integer><key>Track Type</key><string>File</string>
<key>Location</key><string>file://server/share/x.mp3</string></dict>
<key>6</key><dict><key>Track ID</key><integer>6</integer><key>Track Type</key><string>File</string>
<key>Location</key><string>file:///Users/x/y.mp3</string></dict>
</dict><key>Playlists</key><array/></dict></plist>)");
    LibraryModel library;
    ASSERT_TRUE(library.load(folder, nullptr));
    // "Track Type" File still makes it kind 1 even though its location gives no path.
    EXPECT_EQ(library.trackById(5)->kind, 1);
    EXPECT_EQ(library.trackById(5)->location, "");  // no local path
    ASSERT_TRUE(StandInPlayer::open(folder));       // into the store, and out again

    LibraryModel again;
    ASSERT_TRUE(again.load(folder, nullptr));
    // After the store round trip, each foreign location is found again as a kept "Location" key
    // with its text unchanged.
    ASSERT_NE(again.trackById(5)->other.find("Location"), nullptr);
    EXPECT_EQ(again.trackById(5)->other.find("Location")->text, "file://server/share/x.mp3");
    ASSERT_NE(again.trackById(6)->other.find("Location"), nullptr);
    EXPECT_EQ(again.trackById(6)->other.find("Location")->text, "file:///Users/x/y.mp3");
    // One Location per track, not a second copy from the kept keys.
    const std::string saved = kvtest::readFile(folder + "/" + kLibraryFileName);
    // Counts every "<key>Location</key>" in the written file, resuming one character past each
    // hit. Two tracks must give exactly two: the kept key must not be written beside a location
    // derived from the empty path.
    size_t locations = 0;
    for (size_t at = saved.find("<key>Location</key>"); at != std::string::npos;
         at = saved.find("<key>Location</key>", at + 1))
        ++locations;
    EXPECT_EQ(locations, 2u);
}

TEST(PlayerLibraryFileErrors, MissingFileIsAnEmptyLibraryAndBadFileFails) {
    kvtest::TempHome home;
    LibraryModel empty;
    // A folder with no library file loads successfully as an empty library.
    ASSERT_TRUE(empty.load(home.file("none"), nullptr));
    EXPECT_TRUE(empty.tracks().empty());
    // Even an empty library has a master playlist.
    EXPECT_TRUE(empty.master().master);

    std::filesystem::create_directories(home.file("bad"));
    // A plist cut off after the Tracks key must fail to load, and the error text must name the
    // library file.
    kvtest::writeFile(home.file("bad/") + kLibraryFileName, "<plist><dict><key>Tracks</key>");
    LibraryModel bad;
    std::string error;
    EXPECT_FALSE(bad.load(home.file("bad"), &error));
    EXPECT_NE(error.find(kLibraryFileName), std::string::npos);
}

// A year as a library file may write it: read as the number it is where a
// field holds it (32 bits, an integer or a text of one), else read as none
// and named, never given another number.
struct YearCase {
    // Both the test-name suffix and the case label in output.
    const char* name;
    const char* written;  // the value's element
    std::int32_t read;    // the year read
    const char* notHeld;  // how it is named; null: held
};
// Prints only the case name for a failing parameter.
void PrintTo(const YearCase& c, std::ostream* os) {
    *os << c.name;
}
class NumbersOfTheFile : public ::testing::TestWithParam<YearCase> {};

// Builds a one-track library whose Year is the case's element. It then checks three results: the
// year read, the track's not-held bit mask, and the library's list of not-held messages.
TEST_P(NumbersOfTheFile, AreHeldAsWrittenOrNamed) {
    const YearCase& c = GetParam();
    kvtest::TempHome home;
    std::filesystem::create_directories(home.file("lib"));
    kvtest::writeFile(home.file("lib/") + kLibraryFileName,
                      std::string("<plist><dict><key>Tracks</key><dict><key>5</key><dict>"
                                  "<key>Track ID</key><integer>5</integer>"
                                  "<key>Name</key><string>song</string><key>Year</key>") +
                          c.written + "</dict></dict></dict></plist>");
    LibraryModel library;
    std::string error;
    ASSERT_TRUE(library.load(home.file("lib"), &error)) << error;
    ASSERT_EQ(library.tracks().size(), 1u);
    EXPECT_EQ(library.tracks()[0].year, c.read);
    // The year bit is set only when the written value could not be held. A held year leaves the
    // mask at 0.
    EXPECT_EQ(library.tracks()[0].numbersNotHeld, c.notHeld ? TagFields(kTagYear) : 0u);
    if (c.notHeld) {
        ASSERT_EQ(library.numbersNotHeld.size(), 1u);
        // Each message is the case's text followed by the track id and quoted name. For example,
        // "<real>1999.5</real>" gives "Year 1999.5 of track 5 \"song\"".
        EXPECT_EQ(library.numbersNotHeld[0], std::string(c.notHeld) + " of track 5 \"song\"");
    } else {
        // The streamed message is evaluated only when the list is not empty, so indexing element 0
        // there is reached only when it exists.
        EXPECT_TRUE(library.numbersNotHeld.empty()) << library.numbersNotHeld[0];
    }
}

// The edges of a 32-bit int are held; one past either edge, or any wider number, is named with its
// exact text. The lowest year is written as -2147483647 - 1 because 2147483648 alone does not fit
// an int. Non-integers, a leading '+', leading blanks and an empty integer are all named rather
// than read as a number. A plain text is quoted in its message, while a numeric text is held as
// that number.
INSTANTIATE_TEST_SUITE_P(
    Years, NumbersOfTheFile,
    ::testing::Values(
        YearCase{"plain", "<integer>1999</integer>", 1999, nullptr},
        YearCase{"highest", "<integer>2147483647</integer>", 2147483647, nullptr},
        YearCase{"lowest", "<integer>-2147483648</integer>", -2147483647 - 1, nullptr},
        YearCase{"a_text_of_a_number", "<string>1999</string>", 1999, nullptr},
        YearCase{"one_past_the_highest", "<integer>2147483648</integer>", 0, "Year 2147483648"},
        YearCase{"one_past_the_lowest", "<integer>-2147483649</integer>", 0, "Year -2147483649"},
        YearCase{"beyond_32_bits", "<integer>4294969297</integer>", 0, "Year 4294969297"},
        YearCase{"beyond_64_bits", "<integer>99999999999999999999</integer>", 0,
                 "Year 99999999999999999999"},
        YearCase{"a_real", "<real>1999.5</real>", 0, "Year 1999.5"},
        YearCase{"true", "<true/>", 0, "Year true"},
        YearCase{"a_date", "<date>1999-01-01T00:00:00Z</date>", 0, "Year 1999-01-01T00:00:00Z"},
        YearCase{"a_text", "<string>nineteen</string>", 0, "Year \"nineteen\""},
        YearCase{"empty", "<integer></integer>", 0, "Year "},
        YearCase{"a_sign", "<integer>+1999</integer>", 0, "Year +1999"},
        YearCase{"blanks", "<integer> 1999</integer>", 0, "Year  1999"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::player
