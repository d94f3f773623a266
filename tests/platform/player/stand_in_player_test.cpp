// The stand-in player's object model: creation, interface queries,
// reference counts, version gates, failure injection, persistence and
// several threads at once.
#include "platform/player/stand_in_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/player/itunes_interfaces.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/player/com_thread.h"
#include "tests/support/temp_home.h"

namespace kv::player {
namespace {

// Each test gets a player over home's lib folder, installed as the server that creation requests
// reach. The destructor body uninstalls it before the members are destroyed in reverse order
// (player, then com, then home).
class StandIn : public ::testing::Test {
protected:
    StandIn() {
        player = StandInPlayer::open(home.file("lib"));
        installComServer(player);
    }
    ~StandIn() override { installComServer(nullptr); }

    // Returns an application object reached through the installed server.
    ComPtr<IiTunes> connect() { return kvtest::connectToPlayer(); }
    // A real media file named `name` in the music folder, for a track the
    // player writes (a write to a track whose file is not there is refused):
    // an MP3 made by ffmpeg, or a WAV, whose values the library alone keeps.
    std::string musicFile(const std::string& name) {
        // Every file goes in home's m folder; copy_file with default options fails if the target
        // exists, so names must differ within a test.
        const std::string path = home.file("m/" + name);
        std::filesystem::create_directories(home.file("m"));
        if (std::filesystem::path(name).extension() == ".wav") {
            EXPECT_TRUE(gnsdktest::writeMusicWav(path, {5, 1.0}));
            return path;
        }
        // The MP3 is encoded by ffmpeg only once per test and then copied for each name, so
        // several tracks cost a single encoding.
        if (mp3_.empty()) {
            mp3_ = home.file("made.mp3");
            EXPECT_TRUE(gnsdktest::runFfmpeg(gnsdktest::musicFile(3, "wav", 0, 0, 0, 1.0),
                                             {"-c:a", "libmp3lame", "-b:a", "96k"}, mp3_));
        }
        std::filesystem::copy_file(mp3_, path);
        return path;
    }
    // Tracks that are only read may use paths with no file behind them, such as "/m/a.mp3"; the id
    // that addTrack answers is passed back.
    std::int32_t addFile(const std::string& path, const std::string& name) {
        NewTrack track;
        track.location = path;
        track.name = name;
        return player->addTrack(track);
    }
    // Indices start at 1. get_Item's result is not checked, so an index past the end gives a null
    // track, which one test relies on.
    ComPtr<IITTrack> item(IiTunes* app, std::int32_t index) {
        ComPtr<IITPlaylist> library;
        EXPECT_EQ(app->get_LibraryPlaylist(library.put()), kS_OK);
        ComPtr<IITTrackCollection> tracks;
        EXPECT_EQ(library->get_Tracks(tracks.put()), kS_OK);
        ComPtr<IITTrack> track;
        tracks->get_Item(index, track.put());
        return track;
    }
    // Answers the collection's first source, used as the place for new playlists and folders.
    ComPtr<IITSource> librarySource(IiTunes* app) {
        ComPtr<IITSourceCollection> sources;
        EXPECT_EQ(app->get_Sources(sources.put()), kS_OK);
        ComPtr<IITSource> source;
        EXPECT_EQ(sources->get_Item(1, source.put()), kS_OK);
        return source;
    }

    kvtest::TempHome home;
    kvtest::ComThread com;
    std::shared_ptr<StandInPlayer> player;

private:
    // Path of the MP3 made once per test; empty until the first one is needed.
    std::string mp3_;
};

// The order matters: before this thread's ComThread exists, creation reports no initialization;
// once it exists, with no player installed, the class is not registered. After that, a wrong
// class, an in-process context, an outer object and a wrong interface are each refused.
TEST(StandInCreation, FollowsTheRuntimesRules) {
    kvtest::TempHome home;
    void* raw = nullptr;
    EXPECT_EQ(
        coCreateInstance(kCLSID_iTunesApp, nullptr, kCLSCTX_LOCAL_SERVER, IiTunes::kIid, &raw),
        kCO_E_NOTINITIALIZED);
    kvtest::ComThread com;
    EXPECT_EQ(
        coCreateInstance(kCLSID_iTunesApp, nullptr, kCLSCTX_LOCAL_SERVER, IiTunes::kIid, &raw),
        kREGDB_E_CLASSNOTREG);  // no player installed
    auto player = StandInPlayer::open(home.file("lib"));
    ASSERT_NE(player, nullptr);
    installComServer(player);
    const Guid otherClass{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(coCreateInstance(otherClass, nullptr, kCLSCTX_LOCAL_SERVER, IiTunes::kIid, &raw),
              kREGDB_E_CLASSNOTREG);
    EXPECT_EQ(
        coCreateInstance(kCLSID_iTunesApp, nullptr, kCLSCTX_INPROC_SERVER, IiTunes::kIid, &raw),
        kREGDB_E_CLASSNOTREG);
    IUnknown* outer = reinterpret_cast<IUnknown*>(&raw);  // any non-null outer object
    EXPECT_EQ(coCreateInstance(kCLSID_iTunesApp, outer, kCLSCTX_LOCAL_SERVER, IiTunes::kIid, &raw),
              kCLASS_E_NOAGGREGATION);
    EXPECT_EQ(
        coCreateInstance(kCLSID_iTunesApp, nullptr, kCLSCTX_LOCAL_SERVER, IITTrack::kIid, &raw),
        kE_NOINTERFACE);
    // Every refused creation left raw null.
    EXPECT_EQ(raw, nullptr);
    // Only the next creation fails; the one after it succeeds.
    player->failOnce("CoCreateInstance", kE_FAIL);
    EXPECT_EQ(
        coCreateInstance(kCLSID_iTunesApp, nullptr, kCLSCTX_LOCAL_SERVER, IiTunes::kIid, &raw),
        kE_FAIL);
    ASSERT_EQ(
        coCreateInstance(kCLSID_iTunesApp, nullptr, kCLSCTX_LOCAL_SERVER, IiTunes::kIid, &raw),
        kS_OK);
    static_cast<IiTunes*>(raw)->Release();
    // Releasing the only reference leaves no live objects.
    EXPECT_EQ(player->liveObjects(), 0);
    installComServer(nullptr);
}

TEST_F(StandIn, QueriesAnswerOnlyWhatTheObjectIs) {
    addFile("/m/a.mp3", "A");
    NewTrack stream;
    stream.kind = kTrackKindURL;
    stream.url = "http://radio.example/";
    player->addTrack(stream);
    ComPtr<IiTunes> app = connect();

    ComPtr<IITFileOrCDTrack> file;
    // A file track offers the file interface; the URL stream, added second, does not.
    EXPECT_EQ(queryInterface(item(app.get(), 1).get(), &file), kS_OK);
    EXPECT_TRUE(file);
    EXPECT_EQ(queryInterface(item(app.get(), 2).get(), &file), kE_NOINTERFACE);
    // A failed query clears an out pointer that was set before.
    EXPECT_FALSE(file);

    ComPtr<IITPlaylist> library;
    ASSERT_EQ(app->get_LibraryPlaylist(library.put()), kS_OK);
    ComPtr<IITUserPlaylist> user;
    EXPECT_EQ(queryInterface(library.get(), &user), kE_NOINTERFACE);
    std::int32_t kind = 0;
    ASSERT_EQ(library->get_Kind(&kind), kS_OK);
    EXPECT_EQ(kind, kPlaylistKindLibrary);

    ComPtr<IITPlaylist> created;
    ASSERT_EQ(app->CreatePlaylistInSource(ComText::fromUtf8("Mine"), librarySource(app.get()).get(),
                                          created.put()),
              kS_OK);
    EXPECT_EQ(queryInterface(created.get(), &user), kS_OK);
    ComPtr<IITUserPlaylist> parent;
    // A top-level playlist has no parent: the call answers S_FALSE, not an error, with a null
    // result.
    EXPECT_EQ(user->get_Parent(parent.put()), kS_FALSE);  // top level
    EXPECT_FALSE(parent);
}

TEST_F(StandIn, ObjectsLiveUntilTheirLastRelease) {
    addFile("/m/a.mp3", "A");
    {
        ComPtr<IiTunes> app = connect();
        ComPtr<IITTrack> track = item(app.get(), 1);
        ComPtr<IITTrack> second = track;  // AddRef
        // The track has two references (track and second), so AddRef answers 3 and Release brings
        // it back to 2.
        EXPECT_EQ(track->AddRef(), 3u);
        EXPECT_EQ(track->Release(), 2u);
        app.reset();
        ComText name;
        ASSERT_EQ(second->get_Name(&name), kS_OK);  // the track outlives the application object
        EXPECT_EQ(name.toUtf8(), "A");
        EXPECT_GT(player->liveObjects(), 0);
    }
    // Leaving the scope released every reference, so nothing is left alive.
    EXPECT_EQ(player->liveObjects(), 0);
}

TEST_F(StandIn, FeaturesFollowTheVersion) {
    const std::int32_t id = addFile("/m/a.mp3", "A");
    const std::uint64_t pid = player->track(id)->persistentId;
    // The 64-bit persistent id is split into signed 32-bit high and low halves, the form the
    // interface passes.
    const std::int32_t high = static_cast<std::int32_t>(static_cast<std::uint32_t>(pid >> 32));
    const std::int32_t low = static_cast<std::int32_t>(static_cast<std::uint32_t>(pid));
    ComPtr<IiTunes> app = connect();
    ComPtr<IITFileOrCDTrack> file;
    ASSERT_EQ(queryInterface(item(app.get(), 1).get(), &file), kS_OK);
    ComPtr<IITPlaylist> library;
    ASSERT_EQ(app->get_LibraryPlaylist(library.put()), kS_OK);
    ComPtr<IITTrackCollection> tracks;
    ASSERT_EQ(library->get_Tracks(tracks.put()), kS_OK);

    struct Row {
        const char* version;
        bool albumArtist;
        bool persistentIds;
    };
    for (const Row& row :
         {Row{"6.0.5.20", false, false}, Row{"7.6.2.9", true, false}, Row{"7.7.0.43", true, false},
          Row{"7.7.1.11", true, true}, Row{"8.2.0.23", true, true}}) {
        SCOPED_TRACE(row.version);
        player->setVersion(row.version);
        ComText version;
        ASSERT_EQ(app->get_Version(&version), kS_OK);
        EXPECT_EQ(version.toUtf8(), row.version);
        ComText value;
        EXPECT_EQ(file->get_AlbumArtist(&value), row.albumArtist ? kS_OK : kDISP_E_MEMBERNOTFOUND);
        ComPtr<IITTrack> found;
        EXPECT_EQ(tracks->get_ItemByPersistentID(high, low, found.put()),
                  row.persistentIds ? kS_OK : kDISP_E_MEMBERNOTFOUND);
        EXPECT_EQ(static_cast<bool>(found), row.persistentIds);
        std::int32_t gotHigh = 0, gotLow = 0;
        const HRESULT hr = app->GetITObjectPersistentIDs(file.get(), &gotHigh, &gotLow);
        EXPECT_EQ(hr, row.persistentIds ? kS_OK : kDISP_E_MEMBERNOTFOUND);
        if (row.persistentIds) {
            EXPECT_EQ(gotHigh, high);
            EXPECT_EQ(gotLow, low);
            ComPtr<IITTrack> none;
            // Flipping one bit of the high half gives an id no track has: the lookup still answers
            // S_OK but with a null track, unlike the version gate's error.
            EXPECT_EQ(tracks->get_ItemByPersistentID(high ^ 1, low, none.put()), kS_OK);
            EXPECT_FALSE(none);
        }
    }
}

TEST_F(StandIn, InjectedFailuresOnceAlwaysAndAfterSkips) {
    const std::int32_t id = addFile(musicFile("a.mp3"), "A");
    ComPtr<IiTunes> app = connect();
    ComPtr<IITTrack> track = item(app.get(), 1);
    player->setRecording(true);
    // Skip one call, then fail once: the first write passes, the second fails, and the third
    // passes again.
    player->failOnce("IITTrack::put_Year", kE_INVALIDARG, 1);
    EXPECT_EQ(track->put_Year(2001), kS_OK);  // skipped
    EXPECT_EQ(track->put_Year(2002), kE_INVALIDARG);
    EXPECT_EQ(track->put_Year(2003), kS_OK);
    // Failure names are matched against the interface the call was recorded under, so an IITObject
    // name does not catch the track's get_Name.
    player->failAlways("IITObject::get_Name");  // another call's name: no effect
    player->failAlways("IITTrack::get_Name", kE_OUTOFMEMORY);
    ComText name = ComText::fromUtf8("stale");
    EXPECT_EQ(track->get_Name(&name), kE_OUTOFMEMORY);
    EXPECT_EQ(track->get_Name(&name), kE_OUTOFMEMORY);
    player->clearFailures();
    EXPECT_EQ(track->get_Name(&name), kS_OK);
    EXPECT_EQ(name.toUtf8(), "A");
    EXPECT_EQ(player->recordedCalls(),
              (std::vector<std::string>{"IITTrack::put_Year(2001)", "IITTrack::put_Year(2002)",
                                        "IITTrack::put_Year(2003)", "IITTrack::get_Name",
                                        "IITTrack::get_Name", "IITTrack::get_Name"}));
    // The recorded entries carry their argument, yet all three are counted, so countCalls matches
    // on the call's name alone.
    EXPECT_EQ(player->countCalls("IITTrack::put_Year"), 3u);
    ASSERT_TRUE(player->track(id).has_value());
    // The failed 2002 write was not applied; the last successful one stands.
    EXPECT_EQ(player->track(id)->year, 2003);
    // A negative year is refused.
    EXPECT_EQ(track->put_Year(-1), kE_INVALIDARG);
}

TEST_F(StandIn, EmptyTextsClearAndAbsentValuesReadAsNull) {
    addFile(musicFile("a.wav"), "A");
    ComPtr<IiTunes> app = connect();
    ComPtr<IITTrack> track = item(app.get(), 1);
    ComText composer = ComText::fromUtf8("stale");
    // A composer that was never set reads as null and overwrites the "stale" text.
    ASSERT_EQ(track->get_Composer(&composer), kS_OK);
    EXPECT_TRUE(composer.isNull());
    // An empty text clears the name, so reading it gives null rather than an empty text.
    ASSERT_EQ(track->put_Name(ComText::fromUtf8("")), kS_OK);
    ComText name;
    ASSERT_EQ(track->get_Name(&name), kS_OK);
    EXPECT_TRUE(name.isNull());
    ComPtr<IITTrack> beyond = item(app.get(), 2);
    EXPECT_FALSE(beyond);
}

// What the program writes through the objects is in the library file, and
// a player opened on the same folder sees it.
TEST_F(StandIn, ChangesSurviveInTheLibraryFile) {
    const std::string song = musicFile("song.mp3");
    // The loose file holds only a few bytes, not audio, yet AddFile accepts it, and its name comes
    // from the file's stem.
    const std::string loose = home.file("m/loose.mp3");
    kvtest::writeFile(loose, "audio");
    kvtest::writeFile(home.file("cover.jpg"), std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg");
    addFile(song, "Before");
    {
        ComPtr<IiTunes> app = connect();
        ComPtr<IITFileOrCDTrack> track;
        ASSERT_EQ(queryInterface(item(app.get(), 1).get(), &track), kS_OK);
        ASSERT_EQ(track->put_Name(ComText::fromUtf8("After \xE2\x82\xAC")), kS_OK);
        ASSERT_EQ(track->put_AlbumArtist(ComText::fromUtf8("Someone")), kS_OK);
        ASSERT_EQ(track->put_Comment(ComText::fromUtf8("line1\r\n\r\nline2")), kS_OK);
        ASSERT_EQ(track->put_TrackNumber(9), kS_OK);
        ASSERT_EQ(track->AddArtworkFromFile(ComText::fromUtf8(home.file("cover.jpg")), nullptr),
                  kS_OK);
        ComPtr<IITPlaylist> folder;
        ASSERT_EQ(app->CreateFolderInSource(ComText::fromUtf8("Box"),
                                            librarySource(app.get()).get(), folder.put()),
                  kS_OK);
        ComPtr<IITUserPlaylist> box;
        ASSERT_EQ(queryInterface(folder.get(), &box), kS_OK);
        ComPtr<IITPlaylist> inner;
        ASSERT_EQ(box->CreatePlaylist(ComText::fromUtf8("Inner"), inner.put()), kS_OK);
        ComPtr<IITUserPlaylist> innerUser;
        ASSERT_EQ(queryInterface(inner.get(), &innerUser), kS_OK);
        // The song is already in the library, so this adds it to the playlist without adding a
        // second track; two tracks remain after reopening.
        ASSERT_EQ(innerUser->AddFile(ComText::fromUtf8(song)), kS_OK);
        ASSERT_EQ(innerUser->AddFile(ComText::fromUtf8(loose)), kS_OK);  // joins the library
        // A missing file is refused.
        EXPECT_EQ(innerUser->AddFile(ComText::fromUtf8(home.file("m/missing.mp3"))), kE_FAIL);
        EXPECT_EQ(box->AddFile(ComText::fromUtf8(song)), kE_FAIL);  // folders hold playlists only
    }
    // Read before closing, so that the reopened track can be shown to keep the same identity.
    const std::uint64_t songPid = player->trackByLocation(song)->persistentId;
    installComServer(nullptr);
    player.reset();  // the player closes: its library file holds everything
    auto reopened = StandInPlayer::open(home.file("lib"));
    ASSERT_NE(reopened, nullptr);
    const auto tracks = reopened->tracks();
    ASSERT_EQ(tracks.size(), 2u);
    // Tracks come back in the order they were added: the song, then the loose file.
    EXPECT_EQ(*tracks[0].name, "After \xE2\x82\xAC");
    EXPECT_EQ(*tracks[0].albumArtist, "Someone");
    EXPECT_EQ(*tracks[0].comment, "line1\r\n\r\nline2");
    EXPECT_EQ(tracks[0].trackNumber, 9);
    ASSERT_EQ(tracks[0].artworkFiles.size(), 1u);
    // The stored artwork file holds exactly the bytes of the file it was added from.
    EXPECT_EQ(kvtest::readFile(tracks[0].artworkFiles[0]),
              std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg");
    EXPECT_EQ(tracks[0].persistentId, songPid);
    EXPECT_EQ(tracks[1].location, loose);
    EXPECT_EQ(*tracks[1].name, "loose");
    std::int32_t innerId = 0;
    std::uint64_t boxPid = 0;
    for (const auto& playlist : reopened->playlists()) {
        if (playlist.name == "Box") boxPid = playlist.persistentId;
        if (playlist.name == "Inner") innerId = playlist.playlistId;
    }
    ASSERT_NE(innerId, 0);
    // The playlist keeps its files in the order they were added.
    EXPECT_EQ(reopened->playlistLocations(innerId), (std::vector<std::string>{song, loose}));
    for (const auto& playlist : reopened->playlists())
        if (playlist.name == "Inner") {
            // The nesting is stored by persistent id: Inner's parent is Box.
            EXPECT_EQ(playlist.parentPersistentId, boxPid);
        }
}

TEST_F(StandIn, ArtworkKeepsItsFormat) {
    addFile(musicFile("a.mp3"), "A");
    kvtest::writeFile(home.file("c.png"), "\x89PNG\r\n\x1A\npng");
    kvtest::writeFile(home.file("c.bmp"), "BMbmp");
    kvtest::writeFile(home.file("c.txt"), "text");
    ComPtr<IiTunes> app = connect();
    ComPtr<IITTrack> track = item(app.get(), 1);
    ComPtr<IITArtwork> added;
    ASSERT_EQ(track->AddArtworkFromFile(ComText::fromUtf8(home.file("c.png")), added.put()), kS_OK);
    ASSERT_EQ(track->AddArtworkFromFile(ComText::fromUtf8(home.file("c.bmp")), nullptr), kS_OK);
    // A file that is not an image is refused and not added, so the count stays at 2.
    EXPECT_EQ(track->AddArtworkFromFile(ComText::fromUtf8(home.file("c.txt")), nullptr), kE_FAIL);
    ComPtr<IITArtworkCollection> artwork;
    ASSERT_EQ(track->get_Artwork(artwork.put()), kS_OK);
    std::int32_t count = 0, format = 0;
    ASSERT_EQ(artwork->get_Count(&count), kS_OK);
    EXPECT_EQ(count, 2);
    ComPtr<IITArtwork> second;
    // The second item is the BMP, the second one added.
    ASSERT_EQ(artwork->get_Item(2, second.put()), kS_OK);
    ASSERT_EQ(second->get_Format(&format), kS_OK);
    EXPECT_EQ(format, kArtworkFormatBMP);
    ASSERT_EQ(added->get_Format(&format), kS_OK);
    EXPECT_EQ(format, kArtworkFormatPNG);
    ASSERT_EQ(second->SaveArtworkToFile(ComText::fromUtf8(home.file("out.bmp"))), kS_OK);
    // Saving writes the stored bytes unchanged.
    EXPECT_EQ(kvtest::readFile(home.file("out.bmp")), "BMbmp");
    // An index past the count is an invalid argument.
    EXPECT_EQ(artwork->get_Item(3, second.put()), kE_INVALIDARG);
}

// Several program threads, each with its own application object, change
// the library at once; every change lands in the file.
TEST_F(StandIn, ThreadsWritingTogetherLoseNothing) {
    constexpr int kThreads = 8;
    for (int t = 0; t < kThreads; ++t) addFile(musicFile(std::to_string(t) + ".mp3"), "old");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread sets up its own ComThread and application object and writes only its own
        // track, ten rounds of name and year; the last round gives the name t<t>r9 and the year
        // 2009.
        threads.emplace_back([this, t] {
            kvtest::ComThread thread;
            ComPtr<IiTunes> app = connect();
            ComPtr<IITTrack> track = item(app.get(), t + 1);
            for (int round = 0; round < 10; ++round) {
                EXPECT_EQ(track->put_Name(ComText::fromUtf8("t" + std::to_string(t) + "r" +
                                                            std::to_string(round))),
                          kS_OK);
                EXPECT_EQ(track->put_Year(2000 + round), kS_OK);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Each thread released its objects when its function ended, so nothing is left alive once all
    // have joined.
    EXPECT_EQ(player->liveObjects(), 0);
    // The save is explicit, so the check does not depend on the pause-driven write.
    ASSERT_TRUE(player->save());
    auto reopened = StandInPlayer::open(home.file("lib"));
    ASSERT_NE(reopened, nullptr);
    const auto tracks = reopened->tracks();
    ASSERT_EQ(tracks.size(), static_cast<size_t>(kThreads));
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(*tracks[t].name, "t" + std::to_string(t) + "r9");
        EXPECT_EQ(tracks[t].year, 2009);
    }
}

// The library file is written when the writes pause, not after each one:
// during a burst of writes the file rarely holds the write just made, and
// soon after the burst it holds the last one.
TEST_F(StandIn, TheLibraryFileIsWrittenWhenWritesPause) {
    constexpr int kWrites = 100;
    addFile(musicFile("a.mp3"), "A");
    const std::string xml = player->libraryXmlPath();
    ComPtr<IiTunes> app = connect();
    int savedAtOnce = 0;
    for (int i = 0; i < kWrites; ++i) {
        const std::string name = "name " + std::to_string(i);
        ComPtr<IITTrack> track = item(app.get(), 1);
        ASSERT_EQ(track->put_Name(ComText::fromUtf8(name)), kS_OK);
        ComText read;
        // The read returning means the write finished before the file is looked at.
        ASSERT_EQ(track->get_Name(&read), kS_OK);  // the write is done
        if (kvtest::readFile(xml).find("<string>" + name + "</string>") != std::string::npos)
            ++savedAtOnce;
    }
    // A few saves are allowed during the burst, since scheduling pauses can let the pause-driven
    // write happen.
    EXPECT_LE(savedAtOnce, 5) << "the library file was written per write";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::string last = "<string>name " + std::to_string(kWrites - 1) + "</string>";
    // Polls every 20 ms, for up to 10 s, until the last name shows up in the file.
    while (kvtest::readFile(xml).find(last) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(kvtest::readFile(xml).find(last), std::string::npos) << "written after the pause";
}

// Each process that opens the folder has its own player over the same
// library file: what one saves, the other sees at its next connection or
// look, and a save never drops what the other saved meanwhile.
TEST_F(StandIn, TwoOpeningsOfTheFolderSeeEachOthersChanges) {
    const std::string a = musicFile("a.mp3");
    const std::string b = home.file("m/b.mp3");
    // b holds only a few bytes; it joins the library through the other opening.
    kvtest::writeFile(b, "audio");
    addFile(a, "A");
    std::shared_ptr<StandInPlayer> other = StandInPlayer::open(home.file("lib"));
    ASSERT_TRUE(other);
    {
        ComPtr<IiTunes> app = connect();
        ASSERT_EQ(item(app.get(), 1)->put_Name(ComText::fromUtf8("A by this one")), kS_OK);
        ComPtr<IITPlaylist> created;
        ASSERT_EQ(app->CreatePlaylistInSource(ComText::fromUtf8("Mine"),
                                              librarySource(app.get()).get(), created.put()),
                  kS_OK);
    }
    // Creation requests now reach the other opening, which changes the library before this one
    // saves.
    installComServer(other);
    {
        // The other one changes the same library before this one saved.
        ComPtr<IiTunes> app = connect();
        ComPtr<IITPlaylist> created;
        ASSERT_EQ(app->CreatePlaylistInSource(ComText::fromUtf8("Theirs"),
                                              librarySource(app.get()).get(), created.put()),
                  kS_OK);
        ComPtr<IITUserPlaylist> theirs;
        ASSERT_EQ(queryInterface(created.get(), &theirs), kS_OK);
        ASSERT_EQ(theirs->AddFile(ComText::fromUtf8(b)), kS_OK);  // b joins the library
    }
    // Both openings save; each must keep the other's changes, so a save merges with what is
    // already in the file rather than overwriting it.
    ASSERT_TRUE(player->save());
    ASSERT_TRUE(other->save());
    for (const auto& opening : {player, other}) {
        ASSERT_TRUE(opening->trackByLocation(a));
        EXPECT_EQ(opening->trackByLocation(a)->name, "A by this one");
        EXPECT_TRUE(opening->trackByLocation(b)) << "added by the other";
        std::set<std::string> names;
        for (const auto& playlist : opening->playlists()) names.insert(playlist.name);
        EXPECT_TRUE(names.count("Mine") && names.count("Theirs"));
    }
    other.reset();
    player.reset();
    auto reopened = StandInPlayer::open(home.file("lib"));
    std::set<std::string> names;
    for (const auto& playlist : reopened->playlists()) names.insert(playlist.name);
    EXPECT_TRUE(names.count("Mine") && names.count("Theirs"));
    // The real MP3 and the file b.
    EXPECT_EQ(reopened->tracks().size(), 2u);
}

TEST_F(StandIn, PlaybackAndCurrentObjects) {
    addFile("/m/a.mp3", "A");
    ComPtr<IiTunes> app = connect();
    ComPtr<IITTrack> current;
    // Before anything plays there is no current track or playlist: S_FALSE, not an error.
    EXPECT_EQ(app->get_CurrentTrack(current.put()), kS_FALSE);
    ComPtr<IITPlaylist> playlist;
    EXPECT_EQ(app->get_CurrentPlaylist(playlist.put()), kS_FALSE);
    // Play with nothing chosen starts the library's only track, A.
    ASSERT_EQ(app->Play(), kS_OK);
    std::int32_t state = -1;
    ASSERT_EQ(app->get_PlayerState(&state), kS_OK);
    EXPECT_EQ(state, kPlayerStatePlaying);
    ASSERT_EQ(app->get_CurrentTrack(current.put()), kS_OK);
    ComText name;
    ASSERT_EQ(current->get_Name(&name), kS_OK);
    EXPECT_EQ(name.toUtf8(), "A");
    ASSERT_EQ(app->get_CurrentPlaylist(playlist.put()), kS_OK);
    ASSERT_EQ(app->Stop(), kS_OK);
    EXPECT_EQ(player->playerState(), kPlayerStateStopped);
    // Letter case counts: "/m/A.MP3" is another file, and there is none.
    EXPECT_EQ(app->PlayFile(ComText::fromUtf8("/m/A.MP3")), kE_FAIL);
    EXPECT_EQ(player->playerState(), kPlayerStateStopped);
    EXPECT_EQ(app->PlayFile(ComText::fromUtf8("/m/a.mp3")), kS_OK);
    EXPECT_EQ(player->playerState(), kPlayerStatePlaying);
    ComText path;
    ASSERT_EQ(app->get_LibraryXMLPath(&path), kS_OK);
    // The library XML sits in the folder under a fixed file name.
    EXPECT_EQ(path.toUtf8(), home.file("lib") + "/iTunes Music Library.xml");
}

// The player and the program reach the same running player from two
// processes; each opens the folder, so the playback is shared through it.
TEST_F(StandIn, PlaybackIsSharedWithAnotherOpeningOfTheFolder) {
    addFile("/m/a.mp3", "A");
    addFile("/m/b.mp3", "B");
    std::shared_ptr<StandInPlayer> other = StandInPlayer::open(home.file("lib"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->playerState(), kPlayerStateStopped);
    ComPtr<IiTunes> app = connect();
    ASSERT_EQ(app->PlayFile(ComText::fromUtf8("/m/b.mp3")), kS_OK);
    // The other opening sees the playback at once, without reopening.
    EXPECT_EQ(other->playerState(), kPlayerStatePlaying);
    installComServer(other);
    ComPtr<IiTunes> otherApp = connect();
    ComPtr<IITTrack> current;
    ASSERT_EQ(otherApp->get_CurrentTrack(current.put()), kS_OK);
    ComText name;
    ASSERT_EQ(current->get_Name(&name), kS_OK);
    EXPECT_EQ(name.toUtf8(), "B");
    ASSERT_EQ(otherApp->Pause(), kS_OK);
    // A pause through the other opening reads as stopped in this one.
    EXPECT_EQ(player->playerState(), kPlayerStateStopped);
    // The playback is the library's: a later opening finds it.
    ASSERT_EQ(app->PlayFile(ComText::fromUtf8("/m/a.mp3")), kS_OK);
    other.reset();
    player.reset();
    installComServer(nullptr);
    // A fresh opening, made after both players are closed, still finds the playback playing.
    EXPECT_EQ(StandInPlayer::open(home.file("lib"))->playerState(), kPlayerStatePlaying);
}

TEST(ComText, NullEmptyAndFailedAllocations) {
    const ComText none;
    EXPECT_TRUE(none.isNull());
    const ComText empty = ComText::fromUtf8("");
    EXPECT_FALSE(empty.isNull());
    EXPECT_EQ(empty.toUtf8(), "");
    // The next two text allocations made for the caller fail; fromPlayer is not counted among
    // them, so "d" succeeds after "a" and "b" used both failures up.
    failTextAllocations(2);
    EXPECT_TRUE(ComText::fromUtf8("a").isNull());
    EXPECT_TRUE(ComText::allocate(u"b").isNull());
    EXPECT_FALSE(ComText::fromPlayer("c").isNull());  // the player's own texts are not the caller's
    EXPECT_FALSE(ComText::fromUtf8("d").isNull());
    // Zero turns the injected failures off.
    failTextAllocations(0);
    // Round trips through UTF-16, with a character outside the basic plane.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5";
    EXPECT_EQ(ComText::fromUtf8(text).toUtf8(), text);
    // The character outside the basic plane takes two UTF-16 units, so four characters give 5
    // units.
    EXPECT_EQ(utf8ToUtf16(text).size(), 5u);
    // A malformed byte becomes one replacement character, as in the library file's reader.
    EXPECT_EQ(utf16ToUtf8(utf8ToUtf16("bad \xC3 end")), "bad \xEF\xBF\xBD end");
}

}  // namespace
}  // namespace kv::player
