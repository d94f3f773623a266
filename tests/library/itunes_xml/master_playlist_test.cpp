// The master playlist's order: found by its "Master" key wherever that key
// stands and whatever the playlist is called, numbered by each item's place.
#include <gtest/gtest.h>

#include "tests/library/itunes_xml/library_xml.h"
#include "tests/library/itunes_xml/xml_test_home.h"

namespace kvtest {
namespace {

// A playlist item holding only an integer Track ID, the form every well-formed item in these cases
// takes.
std::string item(int trackId) {
    return "<dict><key>Track ID</key><integer>" + std::to_string(trackId) + "</integer></dict>";
}

// Puts keysBefore ahead of the Playlist Items array and keysAfter behind it, so a case can place
// the Master key before or after the items it marks.
std::string playlist(const std::string& keysBefore, const std::string& items,
                     const std::string& keysAfter = "") {
    return "<dict>" + keysBefore + "<key>Playlist Items</key><array>" + items + "</array>" +
           keysAfter + "</dict>";
}

const std::string kMaster = "<key>Master</key><true/>";
std::string name(const std::string& text) {
    return "<key>Name</key><string>" + text + "</string>";
}

// orders maps a track id to the order it must get, both as text; an id absent from the map must
// carry no Order, since ordersOf keeps only records that have one.
struct OrderCase {
    const char* name;
    std::string playlists;
    std::map<std::string, std::string> orders;  // track id -> order
};

class MasterPlaylistOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(MasterPlaylistOrder, NumbersOnlyTheMasterPlaylist) {
    XmlTestHome xml;
    std::vector<XmlEntries> tracks;
    for (int id = 1; id <= 3; ++id)
        tracks.push_back(xmlTrack(id, "file:///m/" + std::to_string(id) + ".mp3", ""));
    std::string contents = libraryXml(tracks);
    // Seven is the length of "<array>", so the case's playlists go just inside the first array of
    // the generated library.
    const size_t array = contents.find("<array>") + 7;
    contents.insert(array, GetParam().playlists);
    const auto records = parseRecords<ItunesTrackOrderParser>(xml.writeLibrary(contents));
    EXPECT_EQ(ordersOf(records), GetParam().orders);
    // Each of the three tracks gives one record and each numbered item one more, so the count also
    // rules out any order record beyond those expected.
    EXPECT_EQ(records.size(), 3 + GetParam().orders.size());
}

// In bad_items_keep_their_places every item takes a place whether readable or not: track 3 is
// first, the string, the two dictionaries with a non-integer Track ID and the empty dictionary use
// places 2 to 5, so track 1 gets 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, MasterPlaylistOrder,
    ::testing::Values(
        OrderCase{"name_before_master",
                  playlist(name("Library") + kMaster, item(3) + item(1)),
                  {{"3", "1"}, {"1", "2"}}},
        OrderCase{"master_first_and_named_otherwise",
                  playlist(kMaster + name("Mediathek"), item(2) + item(3) + item(1)),
                  {{"2", "1"}, {"3", "2"}, {"1", "3"}}},
        OrderCase{"master_after_its_items",
                  playlist(name("Music"), item(1) + item(2), kMaster),
                  {{"1", "1"}, {"2", "2"}}},
        OrderCase{"a_later_library_does_not_continue_the_numbering",
                  playlist(kMaster + name("Music"), item(2)) +
                      playlist(name("Library"), item(1) + item(3)),
                  {{"2", "1"}}},
        OrderCase{"a_second_master_is_not_read",
                  playlist(kMaster, item(1)) + playlist(kMaster + name("Library"), item(2)),
                  {{"1", "1"}}},
        OrderCase{"the_master_need_not_come_first",
                  playlist(name("Mine"), item(3)) + playlist(name("Library") + kMaster, item(2)),
                  {{"2", "1"}}},
        OrderCase{"master_false_is_no_master",
                  playlist(name("Library") + "<key>Master</key><false/>", item(1)),
                  {}},
        OrderCase{"bad_items_keep_their_places",
                  playlist(kMaster, item(3) + "<string>x</string>" +
                                        "<dict><key>Track ID</key><string>2</string></dict>" +
                                        "<dict><key>Track ID</key><dict/></dict><dict/>" + item(1)),
                  {{"3", "1"}, {"1", "6"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads a fixture file rather than a generated library, so the key layout that file really has is
// covered; only tracks 513 and 511 get an order, 1 and 2.
TEST(MasterPlaylist, TheIndexFindsPositionsInALibraryOfANewerPlayer) {
    XmlTestHome xml;
    const auto records = parseRecords<ItunesTrackOrderParser>(
        std::string(KV_SOURCE_DIR) + "/tests/library/itunes_xml/fixtures/newer_v12.xml");
    EXPECT_EQ(ordersOf(records), (std::map<std::string, std::string>{{"513", "1"}, {"511", "2"}}));
    EXPECT_EQ(xml.logCount("parsing completed"), 1)
        << "the playlists after the master are not read";
}

}  // namespace
}  // namespace kvtest
