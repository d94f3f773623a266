/*
 * Tests ItunesTracks, which maps a file path to a persistent id and to a position in the master
 * playlist, both read from the library file that Environment::findLibraryFile names. Each fixture
 * builds the index through an Environment whose clockMs lambda reads a member the test advances,
 * so the reparse rules can be stepped through in time without waiting. Construction parses once,
 * so each test starts with parseCount at 1. The first group checks parsing, exact path matching
 * and when a miss reparses. The second adds connectedPlayer so getTrackOrder confirms a file
 * position against the player, and the last checks the configured singleton.
 */
#include "library/itunes_xml/itunes_tracks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/library/itunes_xml/library_xml.h"
#include "tests/library/itunes_xml/xml_test_home.h"
#include "tests/library/player/player_test_support.h"

namespace kvtest {
namespace {

class ItunesTracksTest : public ::testing::Test {
protected:
    // Every test starts from this file. The master playlist "Library" lists ids 3, 1, 2, 4, so
    // c.mp3 is position 1, a.mp3 is 2 and b.mp3 is 3. Track 99999999999 is in no playlist.
    ItunesTracksTest() {
        path = xml.home.file("lib.xml");
        write(firstTracks(), {{"Library", true, {3, 1, 2, 4}}});
    }
    // Each track probes one parse rule: a 16-digit persistent id, a 15-digit one, none at all (an
    // empty string leaves the key out), a Track ID too large for 32 bits, and an http location
    // that yields no file path.
    static std::vector<XmlEntries> firstTracks() {
        return {xmlTrack(1, "file://localhost/m/a.mp3", "FEDCBA9876543210"),
                xmlTrack(2, "file://localhost/m/b.mp3", "0123456789ABCDE"),
                xmlTrack(3, "file://localhost/m/c.mp3", ""),
                xmlTrack(99999999999LL, "file://localhost/m/huge.mp3", "0000000100000002"),
                xmlTrack(4, "http://radio.example/live", "00000000000000AA")};
    }
    // ASSERT_TRUE in a void helper returns only from the helper on failure; the calling test
    // records the failure and carries on.
    void write(const std::vector<XmlEntries>& tracks, const std::vector<XmlPlaylist>& playlists) {
        ASSERT_TRUE(writeFile(path, libraryXml(tracks, playlists)));
    }
    // The lambdas capture this, so path and clockMs are read at each call and later changes are
    // seen. The file must be written and path set before this runs, because construction parses.
    // No connectedPlayer is set here.
    std::unique_ptr<ItunesTracks> makeIndex() {
        ItunesTracks::Environment environment;
        environment.findLibraryFile = [this] { return juce::String(path); };
        environment.clockMs = [this] { return clockMs; };
        return std::make_unique<ItunesTracks>(environment);
    }

    XmlTestHome xml;
    std::string path;
    // Tests add to it to step across the 30 000 ms window between reparses.
    std::int64_t clockMs = 5000;  // a small clock: the first parse must not wait for it
};

TEST_F(ItunesTracksTest, PersistentIdsAreTheTwoHalvesOfSixteenHexDigits) {
    auto index = makeIndex();
    EXPECT_EQ(index->parseCount(), 1);
    const PersistentId a = index->getPersistentId("/m/a.mp3");
    // The first eight hex digits give high and the last eight give low. The casts make both checks
    // independent of whether the fields are signed, since 0xFEDCBA98 has its top bit set.
    EXPECT_EQ(static_cast<std::uint32_t>(a.high), 0xFEDCBA98u);
    EXPECT_EQ(static_cast<std::uint32_t>(a.low), 0x76543210u);
    EXPECT_TRUE(index->getPersistentId("/m/b.mp3").isNotFound()) << "15 digits are refused";
    // Bad and missing ids are logged at priority 3 during the single parse, not at lookup, and
    // each exactly once.
    EXPECT_EQ(xml.logCount(3,
                           "ItunesTracks::trackParsed: /m/b.mp3 contains invalid Persistent ID: "
                           "0123456789ABCDE"),
              1);
    EXPECT_EQ(xml.logCount(3, "ItunesTracks::trackParsed: /m/c.mp3 is missing Persistent ID"), 1);
    // The whole track with the oversized Track ID is dropped, so its valid persistent id is not
    // found either.
    EXPECT_TRUE(index->getPersistentId("/m/huge.mp3").isNotFound()) << "an id beyond 32 bits";
    EXPECT_EQ(xml.logCount("invalid 'Track ID' field 99999999999"), 1);
    EXPECT_TRUE(index->getPersistentId("").isNotFound()) << "a stream has no path";
}

// Positions are 1-based places in the master playlist. _getTrackOrder returns them straight from
// the parsed file with no player, and returns -1 on a miss.
TEST_F(ItunesTracksTest, PositionsComeFromTheMasterPlaylistAndPathsMatchExactly) {
    auto index = makeIndex();
    EXPECT_EQ(index->_getTrackOrder("/m/c.mp3"), 1);
    EXPECT_EQ(index->_getTrackOrder("/m/a.mp3"), 2);
    EXPECT_EQ(index->_getTrackOrder("/m/b.mp3"), 3) << "a bad persistent id keeps the track";
    // Matching is case-sensitive. /M/A.mp3 misses, and each miss logs one priority-3 line naming
    // the method and the path.
    EXPECT_EQ(index->_getTrackOrder("/M/A.mp3"), -1);
    EXPECT_TRUE(index->getPersistentId("/m/A.mp3").isNotFound());
    EXPECT_EQ(xml.logCount(3, "ItunesTracks::_getTrackOrder: /M/A.mp3 not found in iTunes xml."),
              1);
    EXPECT_EQ(xml.logCount(3, "ItunesTracks::getPersistentId: /m/A.mp3 not found in iTunes xml."),
              1);
}

// Timeline: the parse runs at 5000 ms. At 35000 exactly 30 s have passed, and both misses leave
// parseCount at 1. At 35001 the third miss reparses.
TEST_F(ItunesTracksTest, MissesReparseAtMostOncePerThirtySeconds) {
    auto index = makeIndex();
    // The file is rewritten with a different size after the first parse, so only the clock holds
    // the reparse back.
    write({xmlTrack(1, "file://localhost/m/a.mp3", "FEDCBA9876543210"),
           xmlTrack(5, "file://localhost/m/new.mp3", "00000000000000FF")},
          {{"Library", true, {5, 1}}});
    clockMs += 30000;
    EXPECT_TRUE(index->getPersistentId("/m/new.mp3").isNotFound());
    EXPECT_TRUE(index->getPersistentId("/m/new.mp3").isNotFound());
    EXPECT_EQ(index->parseCount(), 1) << "two misses within 30 s of the last parse";

    clockMs += 1;
    const PersistentId found = index->getPersistentId("/m/new.mp3");
    EXPECT_EQ(found.low, 0xFF);
    EXPECT_EQ(index->parseCount(), 2);
    EXPECT_EQ(index->_getTrackOrder("/m/a.mp3"), 2) << "positions are overwritten";
    // b.mp3 never had a valid persistent id, so the reparse does not give it one.
    EXPECT_EQ(index->getPersistentId("/m/b.mp3").isNotFound(), true);
    // b.mp3 is absent from the new file yet keeps position 3 from the first parse. A reparse only
    // adds or overwrites entries.
    EXPECT_EQ(index->_getTrackOrder("/m/b.mp3"), 3) << "entries are never removed";
    EXPECT_EQ(index->parseCount(), 2);
    EXPECT_EQ(xml.logCount(7,
                           "ItunesTracks::_parseXML: parsed iTunes xml for persistent id/track "
                           "ordering."),
              2);

    // At 65002 ms more than 30 s have passed since the reparse at 35001, but the file is
    // unchanged, so the miss on none.mp3 does not parse. A reparse needs both the time and a
    // change.
    clockMs += 30001;
    EXPECT_EQ(index->getPersistentId("/m/a.mp3").low, 0x76543210) << "a hit never parses";
    EXPECT_EQ(index->parseCount(), 2);
    EXPECT_EQ(index->_getTrackOrder("/m/none.mp3"), -1);
    EXPECT_EQ(index->parseCount(), 2) << "the file has not changed since the last parse";
}

// Sixty misses, one a minute, never reparse an unchanged file. A rewrite of equal size counts as a
// change only through its later modification time, and a change of size counts as well.
TEST_F(ItunesTracksTest, MissesReparseOnlyOncePerChangeOfTheFile) {
    auto index = makeIndex();
    for (int minute = 1; minute <= 60; ++minute) {
        clockMs += 60000;
        EXPECT_TRUE(index->getPersistentId("/m/new.mp3").isNotFound());
        EXPECT_EQ(index->_getTrackOrder("/m/new.mp3"), -1);
    }
    EXPECT_EQ(index->parseCount(), 1) << "an hour of misses on an unchanged file";

    // Same size, later modification time: a change.
    write(firstTracks(), {{"Library", true, {1, 3, 2, 4}}});
    // Pushing the time 5 s ahead makes it differ from the first write's time even when both writes
    // fall within one timestamp tick.
    std::filesystem::last_write_time(
        path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    for (int minute = 1; minute <= 10; ++minute) {
        clockMs += 60000;
        EXPECT_TRUE(index->getPersistentId("/m/new.mp3").isNotFound());
    }
    // Only the first of the ten misses reparses; the other nine see the file as it was at that
    // parse.
    EXPECT_EQ(index->parseCount(), 2);
    EXPECT_EQ(index->_getTrackOrder("/m/a.mp3"), 1);

    // A change in size.
    write({xmlTrack(7, "file://localhost/m/new.mp3", "00000000000000F7")}, {});
    clockMs += 60000;
    // A minute later is past the window and the size differs, so this miss reparses straight away.
    EXPECT_EQ(index->getPersistentId("/m/new.mp3").low, 0xF7);
    EXPECT_EQ(index->parseCount(), 3);
    // c.mp3 keeps position 2 from the reordered playlist {1, 3, 2, 4}.
    EXPECT_EQ(index->_getTrackOrder("/m/c.mp3"), 2) << "entries stay when the file drops them";
}

// Construction succeeds without the file, and both lookups return their not-found values.
TEST_F(ItunesTracksTest, MissingLibraryFileGivesAnEmptyIndex) {
    path = xml.home.file("none.xml");
    auto index = makeIndex();
    EXPECT_TRUE(index->getPersistentId("/m/a.mp3").isNotFound());
    EXPECT_EQ(index->_getTrackOrder("/m/a.mp3"), -1);
}

// getTrackOrder, unlike _getTrackOrder, needs a player from Environment::connectedPlayer to
// confirm a position. None is set here, so it returns -1 and logs at priority 3.
TEST_F(ItunesTracksTest, WithoutAPlayerNoPositionIsConfirmed) {
    auto index = makeIndex();
    EXPECT_EQ(index->getTrackOrder("/m/a.mp3"), -1);
    EXPECT_EQ(xml.logCount(3, "ItunesTracks::getTrackOrder: no connection to iTunes. aborting."),
              1);
}

}  // namespace
}  // namespace kvtest

namespace kvtest {
namespace {

// The index against the stand-in player: positions are confirmed through
// the player's library iterator.
class ItunesTracksWithPlayer : public ::testing::Test {
protected:
    // Tracks are added to the player in this order, so a is at player position 1 and b at 2. Their
    // returned ids serve as Track IDs in the library file so that file and player describe the
    // same tracks.
    ItunesTracksWithPlayer() {
        utl::setlogmask(0xFF);
        a = player.file("m/a.mp3");
        b = player.file("m/b.mp3");
        idA = player.addFileTrack(a);
        idB = player.addFileTrack(b);
        xmlPath = player.file("index.xml");
    }
    // A library file that lists the two tracks with the master playlist in order.
    void writeXml(const std::vector<int>& order) {
        ASSERT_TRUE(writeFile(xmlPath, libraryXml({xmlTrack(idA, "file://localhost" + a, ""),
                                                   xmlTrack(idB, "file://localhost" + b, "")},
                                                  {{"Library", true, order}})));
    }
    std::unique_ptr<ItunesTracks> makeIndex() {
        ItunesTracks::Environment environment;
        environment.findLibraryFile = [this] { return juce::String(xmlPath); };
        environment.clockMs = [this] { return clockMs; };
        // release() hands the connection out of its unique_ptr, so the test no longer owns the raw
        // pointer it passes to the index.
        environment.connectedPlayer = [this] { return player.connect().release(); };
        return std::make_unique<ItunesTracks>(environment);
    }

    PlayerHome player;
    std::string a, b, xmlPath;
    std::int32_t idA = 0, idB = 0;
    std::int64_t clockMs = 1000;
};

// The file order matches the player, so each file position is confirmed. B.mp3 differs only in
// case and gets -1.
TEST_F(ItunesTracksWithPlayer, ConfirmedPositionIsReturned) {
    writeXml({idA, idB});
    auto index = makeIndex();
    EXPECT_EQ(index->getTrackOrder(juce::String(b)), 2);
    EXPECT_EQ(index->getTrackOrder(juce::String(a)), 1);
    EXPECT_EQ(index->getTrackOrder(juce::String(player.file("m/B.mp3"))), -1) << "exact paths only";
}

// The position the file gives is confirmed by the player's path at that
// position, exactly: "Song.mp3" and "song.mp3" are two files, and a stale
// file that puts "song.mp3" where the player holds "Song.mp3" gives no
// position (a comparison without case would confirm the wrong track).
TEST_F(ItunesTracksWithPlayer, ConfirmationComparesThePathExactly) {
    const std::string upper = player.file("m/Song.mp3");
    const std::string lower = player.file("m/song.mp3");
    const std::int32_t idUpper = player.addFileTrack(upper);  // position 3
    const std::int32_t idLower = player.addFileTrack(lower);  // position 4
    const auto writeOrder = [&](const std::vector<int>& order) {
        return writeFile(xmlPath, libraryXml({xmlTrack(idA, "file://localhost" + a, ""),
                                              xmlTrack(idB, "file://localhost" + b, ""),
                                              xmlTrack(idUpper, "file://localhost" + upper, ""),
                                              xmlTrack(idLower, "file://localhost" + lower, "")},
                                             {{"Library", true, order}}));
    };
    // The file swaps the pair, putting lower at 3, where the player holds upper.
    ASSERT_TRUE(writeOrder({idA, idB, idLower, idUpper}));
    auto index = makeIndex();
    EXPECT_EQ(index->_getTrackOrder(juce::String(lower)), 3);
    // _getTrackOrder trusts the file and gives 3. getTrackOrder checks the player's path at 3,
    // finds upper, and refuses with -1 and a log line.
    EXPECT_EQ(index->getTrackOrder(juce::String(lower)), -1);
    EXPECT_EQ(player.logCount("ItunesTracks::getTrackOrder: unable to get correct order for " + lower),
              1);
    // upper sits at 4 in the file, where the player holds lower, so it is refused too.
    EXPECT_EQ(index->getTrackOrder(juce::String(upper)), -1);

    // Once the file is current, each finds its own position.
    ASSERT_TRUE(writeOrder({idA, idB, idUpper, idLower}));
    // The rewrite and more than 30 s since the parse let the refused lookup reparse and find
    // position 4.
    clockMs += 30001;
    EXPECT_EQ(index->getTrackOrder(juce::String(lower)), 4);
    EXPECT_EQ(index->getTrackOrder(juce::String(upper)), 3);
}

// An unconfirmed position triggers a reparse the way a miss does. At 1000 ms a is refused without
// a reparse; after the rewrite and 30001 ms, one reparse confirms it.
TEST_F(ItunesTracksWithPlayer, UnconfirmedPositionReparsesOnlyAfterThirtySeconds) {
    writeXml({idB, idA});  // the file is behind the player
    auto index = makeIndex();
    EXPECT_EQ(index->getTrackOrder(juce::String(a)), -1);
    EXPECT_EQ(player.logCount("ItunesTracks::getTrackOrder: unable to get correct order for " + a),
              1);
    EXPECT_EQ(index->parseCount(), 1);

    writeXml({idA, idB});
    clockMs += 30001;
    EXPECT_EQ(index->getTrackOrder(juce::String(a)), 1);
    EXPECT_EQ(index->parseCount(), 2);
}

}  // namespace
}  // namespace kvtest

namespace kvtest {
namespace {

// configure stores the Environment, and the first getInstance builds the index from it, so
// findLibraryFile runs once and later calls return the same object. No clockMs is given, so the
// index runs on the real clock.
TEST(ItunesTracksInstance, BuiltOnceFromTheConfiguredEnvironment) {
    XmlTestHome xml;
    const std::string path =
        xml.writeLibrary(libraryXml({xmlTrack(1, "file://localhost/m/a.mp3", "00000001000000A0")}));
    int searches = 0;
    ItunesTracks::Environment environment;
    environment.findLibraryFile = [&] {
        ++searches;
        return juce::String(path);
    };
    ItunesTracks::configure(environment);
    ItunesTracks& index = ItunesTracks::getInstance();
    EXPECT_EQ(&ItunesTracks::getInstance(), &index);
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(index.getPersistentId("/m/a.mp3").low, 0xA0);
    EXPECT_EQ(index.parseCount(), 1) << "the real clock: a hit needs no parse";
}

}  // namespace
}  // namespace kvtest
