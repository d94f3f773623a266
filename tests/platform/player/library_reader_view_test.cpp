// The stand-in's library file as the program's library reader sees it.
//
// The program does not load the file whole: it streams it through Expat and
// takes a track record from every dictionary three levels deep, stops at the
// first <array> (where the playlists begin), drops character data that is
// only white space, and turns each "Location" into a path by decoding its
// percent-escapes and dropping "file://localhost" and the slash after it. A
// second pass reads the order of the master playlist ("Library") from its
// "Playlist Items". The small reader below follows those rules; the tests
// check that what the program wrote into the stand-in comes out of it.
#include <expat.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "platform/player/com_runtime.h"
#include "platform/player/itunes_interfaces.h"
#include "platform/player/library_file.h"
#include "platform/player/stand_in_player.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/player/com_thread.h"
#include "tests/support/temp_home.h"

namespace kv::player {
namespace {

using Record = std::map<std::string, std::string>;

class ReaderView {
public:
    // ordered: the second pass, over the tracks section and the master
    // playlist, keeping only "Location", "Track ID", "Persistent ID" and
    // adding "Order" to each master-playlist item.
    static std::vector<Record> read(const std::string& path, bool ordered) {
        ReaderView view(ordered);
        std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
            XML_ParserCreate(nullptr), &XML_ParserFree);
        XML_SetUserData(parser.get(), &view);
        XML_SetElementHandler(
            parser.get(),
            [](void* self, const XML_Char* name, const XML_Char**) {
                static_cast<ReaderView*>(self)->start(name);
            },
            [](void* self, const XML_Char* name) { static_cast<ReaderView*>(self)->end(name); });
        XML_SetCharacterDataHandler(parser.get(), [](void* self, const XML_Char* s, int length) {
            static_cast<ReaderView*>(self)->characters(std::string(s, static_cast<size_t>(length)));
        });
        std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
                                                           &std::fclose);
        if (!file) return {};
        char chunk[10240];
        for (;;) {
            const size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
            const bool last = got < sizeof chunk;
            if (XML_Parse(parser.get(), chunk, static_cast<int>(got), last) == XML_STATUS_ERROR) {
                ADD_FAILURE() << XML_ErrorString(XML_GetErrorCode(parser.get())) << " at line "
                              << XML_GetCurrentLineNumber(parser.get());
                break;
            }
            if (view.done_ || last) break;
        }
        return view.records_;
    }

private:
    explicit ReaderView(bool ordered) : ordered_(ordered) {}

    void start(const std::string& name) {
        if (done_) return;
        text_.clear();
        if (name == "array") {
            if (!ordered_)
                done_ = true;
            else if (phase_ == 0)
                phase_ = 1;
        } else if (name == "dict") {
            if (++depth_ == 3) record_.clear();
        } else if (name == "key") {
            key_.clear();
        }
    }

    void end(const std::string& name) {
        if (done_) return;
        if (name == "dict") {
            if (depth_-- == 3) records_.push_back(record_);
            if (ordered_ && phase_ == 2) ++order_;
        } else if (name == "key") {
            key_ = text_;
        } else {
            static const std::set<std::string> kKeptBooleans = {"Podcast", "Movie", "TV Show"};
            if (text_.empty() && (name == "true" || name == "false") && kKeptBooleans.count(key_))
                text_ = name;
            if (!ordered_) {
                record_[key_] = text_;
            } else if (phase_ == 1) {
                if (key_ == "Master" && name == "true") phase_ = 2;
            } else if (phase_ == 2 && key_ == "Name" && text_ != "Library") {
                done_ = true;
            } else {
                if (key_ == "Location" || key_ == "Track ID" || key_ == "Persistent ID")
                    record_[key_] = text_;
                if (phase_ == 2) record_["Order"] = std::to_string(order_);
            }
        }
    }

    void characters(const std::string& piece) {
        if (piece.find_first_not_of(" \t\r\n") != std::string::npos) text_ += piece;
    }

    const bool ordered_;
    bool done_ = false;
    int depth_ = 0;
    int phase_ = 0;
    int order_ = 1;
    std::string text_, key_;
    Record record_;
    std::vector<Record> records_;
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The reader's location rule, with native '/' kept (the Windows reader also
// turns every '/' into '\').
std::string readerPathOf(const std::string& location) {
    std::string text;
    for (size_t i = 0; i < location.size(); ++i) {
        if (location[i] == '%' && i + 2 < location.size() && hexValue(location[i + 1]) >= 0 &&
            hexValue(location[i + 2]) >= 0) {
            text += static_cast<char>(hexValue(location[i + 1]) * 16 + hexValue(location[i + 2]));
            i += 2;
        } else {
            text += location[i];
        }
    }
    std::string head = text.substr(0, 16);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == "file://localhost") {
        text = text.size() > 17 ? text.substr(17) : std::string();
        if (text.size() > 2 && text[1] != ':') text = "/" + text;
    }
    const bool absolute =
        !text.empty() && (text[0] == '/' || text[0] == '\\' || (text.size() > 1 && text[1] == ':'));
    return absolute ? text : std::string();
}

// A library the program has written into: tracks with awkward paths and
// names, a stream, artwork, and a playlist of its own after the master one.
class StandInLibraryAsRead : public ::testing::Test {
protected:
    StandInLibraryAsRead() {
        player = StandInPlayer::open(home.file("lib"));
        installComServer(player);
        const std::vector<std::string> names = {"plain.mp3", "My Song & Friends.mp3",
                                                "100% a+b #1.mp3",
                                                "Caf\xC3\xA9 l'\xC3\xA9t\xC3\xA9.m4a"};
        // Real files: the player writes the tags of the tracks the test
        // changes into them.
        const std::string wav = gnsdktest::musicFile(3, "wav", 0, 0, 0, 1.0);
        std::filesystem::create_directories(home.file("Music"));
        for (const std::string& name : names) {
            NewTrack track;
            track.location = home.file("Music/" + name);
            const bool mp3 = name.size() > 4 && name.compare(name.size() - 4, 4, ".mp3") == 0;
            EXPECT_TRUE(gnsdktest::runFfmpeg(
                wav, {"-c:a", mp3 ? "libmp3lame" : "aac", "-b:a", "96k"}, track.location));
            track.name = "Title of " + name;
            track.artist = "Rock & Roll";
            track.album = "Album";
            paths.push_back(track.location);
            ids.push_back(player->addTrack(track));
        }
        NewTrack stream;
        stream.kind = kTrackKindURL;
        stream.url = "http://radio.example/live";
        stream.name = "Radio";
        streamId = player->addTrack(stream);
    }
    ~StandInLibraryAsRead() override { installComServer(nullptr); }

    ComPtr<IiTunes> connect() { return kvtest::connectToPlayer(); }

    kvtest::TempHome home;
    kvtest::ComThread com;
    std::shared_ptr<StandInPlayer> player;
    std::vector<std::string> paths;
    std::vector<std::int32_t> ids;
    std::int32_t streamId = 0;
};

TEST_F(StandInLibraryAsRead, EveryTrackComesOutWithItsValuesAndPath) {
    {
        ComPtr<IiTunes> app = connect();
        ComPtr<IITPlaylist> library;
        ASSERT_EQ(app->get_LibraryPlaylist(library.put()), kS_OK);
        ComPtr<IITTrackCollection> tracks;
        ASSERT_EQ(library->get_Tracks(tracks.put()), kS_OK);
        ComPtr<IITTrack> second;
        ASSERT_EQ(tracks->get_Item(2, second.put()), kS_OK);
        ASSERT_EQ(second->put_Name(ComText::fromUtf8("Written & Changed")), kS_OK);
        ASSERT_EQ(second->put_Comment(ComText::fromUtf8("notes\r\n\r\nCleaned by Kivoro!")), kS_OK);
        kvtest::writeFile(home.file("cover.png"), "\x89PNG\r\n\x1A\npng");
        ASSERT_EQ(second->AddArtworkFromFile(ComText::fromUtf8(home.file("cover.png")), nullptr),
                  kS_OK);
    }
    ASSERT_TRUE(player->save());

    const std::vector<Record> records = ReaderView::read(player->libraryXmlPath(), false);
    ASSERT_EQ(records.size(), ids.size() + 1) << "one record per track, all before the first array";
    std::map<std::string, Record> byId;
    for (const Record& record : records) byId[record.at("Track ID")] = record;
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const Record& record = byId.at(std::to_string(ids[i]));
        EXPECT_EQ(readerPathOf(record.at("Location")), paths[i]);
        EXPECT_EQ(record.at("Persistent ID"),
                  formatPersistentId(player->track(ids[i])->persistentId));
        EXPECT_EQ(record.at("Artist"), "Rock & Roll");
        EXPECT_EQ(record.at("Album"), "Album");
    }
    EXPECT_EQ(byId.at(std::to_string(ids[1])).at("Name"), "Written & Changed");
    EXPECT_EQ(byId.at(std::to_string(ids[1])).at("Artwork Count"), "1");
    EXPECT_EQ(byId.at(std::to_string(ids[0])).count("Artwork Count"), 0u);  // none: no artwork
    EXPECT_EQ(readerPathOf(byId.at(std::to_string(streamId)).at("Location")), "");
}

TEST_F(StandInLibraryAsRead, TheMasterPlaylistGivesTheLibraryPositions) {
    ComPtr<IiTunes> app = connect();
    ComPtr<IITPlaylist> mine;
    ComPtr<IITSourceCollection> sources;
    ASSERT_EQ(app->get_Sources(sources.put()), kS_OK);
    ComPtr<IITSource> source;
    ASSERT_EQ(sources->get_Item(1, source.put()), kS_OK);
    ASSERT_EQ(app->CreatePlaylistInSource(ComText::fromUtf8("Mine"), source.get(), mine.put()),
              kS_OK);
    ComPtr<IITUserPlaylist> user;
    ASSERT_EQ(queryInterface(mine.get(), &user), kS_OK);
    ASSERT_EQ(user->AddFile(ComText::fromUtf8(paths[3])), kS_OK);
    ASSERT_EQ(user->AddFile(ComText::fromUtf8(paths[0])), kS_OK);

    std::map<std::int32_t, std::string> orderOf;        // track ID -> "Order"
    std::map<std::string, std::string> persistentIdOf;  // path -> "Persistent ID"
    for (const Record& record : ReaderView::read(player->libraryXmlPath(), true)) {
        if (record.count("Order")) {
            EXPECT_EQ(orderOf.count(std::stoi(record.at("Track ID"))), 0u) << "listed once";
            orderOf[std::stoi(record.at("Track ID"))] = record.at("Order");
        } else if (record.count("Location")) {
            persistentIdOf[readerPathOf(record.at("Location"))] = record.at("Persistent ID");
        }
    }

    // Position i of the library playlist, as iterators walk it, is the track
    // whose "Order" is i; the program's own playlist adds no order records.
    ComPtr<IITPlaylist> library;
    ASSERT_EQ(app->get_LibraryPlaylist(library.put()), kS_OK);
    ComPtr<IITTrackCollection> tracks;
    ASSERT_EQ(library->get_Tracks(tracks.put()), kS_OK);
    std::int32_t count = 0;
    ASSERT_EQ(tracks->get_Count(&count), kS_OK);
    ASSERT_EQ(orderOf.size(), static_cast<size_t>(count));
    for (std::int32_t position = 1; position <= count; ++position) {
        SCOPED_TRACE(position);
        ComPtr<IITTrack> track;
        ASSERT_EQ(tracks->get_Item(position, track.put()), kS_OK);
        std::int32_t sourceId = 0, playlistId = 0, trackId = 0, databaseId = 0;
        ASSERT_EQ(track->GetITObjectIDs(&sourceId, &playlistId, &trackId, &databaseId), kS_OK);
        EXPECT_EQ(orderOf[trackId], std::to_string(position));
    }

    // The two halves of each 16-digit persistent ID are what the player
    // answers for the track.
    ASSERT_EQ(persistentIdOf.size(), paths.size() + 1);  // the stream's path reads as ""
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const std::string text = persistentIdOf.at(paths[i]);
        ASSERT_EQ(text.size(), 16u);
        ComPtr<IITTrack> track;
        ASSERT_EQ(tracks->get_Item(static_cast<std::int32_t>(i) + 1, track.put()), kS_OK);
        std::int32_t high = 0, low = 0;
        ASSERT_EQ(app->GetITObjectPersistentIDs(track.get(), &high, &low), kS_OK);
        EXPECT_EQ(static_cast<std::uint32_t>(high), std::stoul(text.substr(0, 8), nullptr, 16));
        EXPECT_EQ(static_cast<std::uint32_t>(low), std::stoul(text.substr(8), nullptr, 16));
    }
}

TEST(ReaderPathRule, MatchesTheStandInsLocations) {
    // The reader's rule and the stand-in's writer agree on every kind of path.
    for (const std::string& path :
         std::vector<std::string>{"/music/a.mp3", "/My Music/a+b.mp3", "/m/100% #1.mp3",
                                  "/m/Caf\xC3\xA9.mp3", "C:/Music/x.mp3", "//server/share/x.mp3"}) {
        EXPECT_EQ(readerPathOf(pathToLocation(path)), path);
        EXPECT_EQ(locationToPath(pathToLocation(path)), path);
    }
    EXPECT_EQ(readerPathOf("http://radio.example/live"), "");
}

}  // namespace
}  // namespace kv::player
