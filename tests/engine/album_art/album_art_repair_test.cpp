#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "app/json/json_array.h"
#include "app/json/json_parser.h"
#include "engine/album_art/cover_file.h"
#include "engine/album_art/kivoro_controller_album_art.h"
#include "library/importer/itunes_importer.h"
#include "platform/service/stand_in_service.h"
#include "tests/engine/album_art/images.h"
#include "tests/engine/engine_fakes.h"
#include "tests/engine/write_refusals.h"
#include "tests/library/db/raw_sqlite.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "utl/log/syslog.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;

// The importer's view of the same application as the controller's.
class ImporterHostOver : public ImporterHost {
public:
    ImporterHostOver(FakeEngineHost& host, PlayerHome& home) : host_(host), home_(home) {}
    SQLiteDB* getDatabase() override { return host_.getDatabase(); }
    CKivoroClientPlayer* GetConnectedPlayer() override { return home_.connect().release(); }
    std::int64_t getLastImportTime() override { return last_; }
    void setLastImportTime(std::int64_t ms) override { last_ = ms; }
    void notifyApplication(int code) override { ended.push_back(code); }
    AlbumArtRequestList& albumArtRequests() override { return host_.albums; }
    std::vector<int> ended;

private:
    FakeEngineHost& host_;
    PlayerHome& home_;
    std::int64_t last_ = 0;
};

struct Album {
    std::string title, artist;
    std::vector<std::string> files;
};

class AlbumArtRepairTest : public ::testing::Test {
protected:
    explicit AlbumArtRepairTest(const std::string& version = "8.2.0.23") : home(version) {
        utl::setlogmask(0xFF);
        host.db = std::make_unique<SQLiteDB>(juce::String(home.file("data/CleanupDB")));
        host.dispatch = [this](int code) { controller->ApplicationNotify(code); };
        std::string error;
        if (!service.start(&error)) ADD_FAILURE() << error;
        service.setPage("/covers/blue.jpg", "image/jpeg", jpegBytes());
        service.setPage("/covers/other.jpg", "image/jpeg", jpegBytes());
        const std::string cut = jpegBytes();
        service.setPage("/covers/cut.jpg", "image/jpeg", cut.substr(0, cut.size() / 2));
    }
    ~AlbumArtRepairTest() override {
        controller.reset();
        service.stop();
    }

    Album addAlbum(const std::string& title, const std::string& artist, int tracks,
                   bool withArt = false) {
        Album album{title, artist, {}};
        for (int i = 1; i <= tracks; ++i) {
            const std::string path = home.file("music/" + std::to_string(++fileCount) + " " +
                                               std::to_string(i) + ".mp3");
            fs::create_directories(fs::path(path).parent_path());
            // A whole MP3: the player writes the chosen cover into it.
            fs::copy_file(gnsdktest::musicFile(7, "mp3", 128, 0, 0, 2.0), path,
                          fs::copy_options::overwrite_existing);
            kv::player::NewTrack track;
            track.location = path;
            track.name = title + " " + std::to_string(i);
            track.artist = artist;
            track.album = title;
            track.trackNumber = i;
            home.player().addTrack(track);
            if (withArt) giveArt(path);
            album.files.push_back(path);
        }
        return album;
    }
    void giveArt(const std::string& path) {
        const std::string image = home.file("own-cover.jpg");
        writeFile(image, jpegBytes());
        ASSERT_TRUE(home.connect()->SetMediaInfo(juce::String(path), CMusicIDTrackResult(),
                                                 juce::String(image), false));
    }
    void import() {
        ImporterHostOver importerHost(host, home);
        CKivoroItunesImporter importer(-1, importerHost);
        importer.startImport();
        ASSERT_EQ(importerHost.ended, std::vector<int>{385});
    }
    // The import has ended: what the application does with 385.
    void importEnded() { host.notifyApplication(385); }

    // The album ids of the answer to "getAlbumsMissingCoverArt", with their
    // track counts.
    std::map<std::string, int> answeredAlbums() {
        std::map<std::string, int> out;
        const auto answers = host.answers();
        if (answers.empty()) return out;
        JSONObject parsed;
        JSONArray albums;
        EXPECT_EQ(JSONParser::parse(juce::String::fromUTF8(answers.back().c_str()), parsed), 0);
        EXPECT_TRUE(parsed.getObject(JSONParser::RESULT, albums)) << answers.back();
        for (int i = 0; i < albums.size(); ++i) {
            JSONObject album;
            JSONArray tracks;
            albums.getObject(i, album);
            album.getObject("tracks", tracks);
            out[album.getString("albumId").toStdString()] = tracks.size();
        }
        return out;
    }

    std::string cover(const std::string& path) { return service.baseUrl() + path; }
    static std::string albumJson(const std::string& id, const Album& album,
                                 const std::string& coverArt) {
        return "{\"albumId\": \"" + id + "\", \"album\": \"" + album.title +
               "\", \"albumArtist\": \"\", \"artist\": \"" + album.artist + "\", \"coverArt\": \"" +
               coverArt + "\"}";
    }
    // The page picks covers: "onApplyCoverArt" at the head, then code 401.
    void pagePicks(const std::vector<std::string>& albums) {
        std::string payload = "{\"albums\": [";
        for (size_t i = 0; i < albums.size(); ++i) payload += (i ? ", " : "") + albums[i];
        host.fromPage("onApplyCoverArt", payload + "]}");
        host.notifyApplication(401);
    }
    bool waitForWorker(int timeoutMs = 30000) {
        const auto deadline =
            juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
        while (controller->isWorkerRunning() || controller->queuedRequests() > 0) {
            if (juce::Time::getMillisecondCounter() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    size_t artworkOf(const std::string& path) {
        const auto track = home.player().trackByLocation(path);
        return track ? track->artworkFiles.size() : 0;
    }
    // The error names of the "tracksArtSaved" messages, by file.
    std::map<std::string, std::string> savedTracks() {
        std::map<std::string, std::string> out;
        for (const SentMessage& m : host.sentOf("tracksArtSaved")) {
            JSONObject parsed, payload, track, error;
            JSONArray tracks;
            EXPECT_EQ(JSONParser::parse(juce::String::fromUTF8(m.payload.c_str()), parsed), 0);
            parsed.getObject(JSONParser::RESULT, payload);
            payload.getObject("tracks", tracks);
            tracks.getObject(0, track);
            payload.getObject("error", error);
            out[track.getString("fileName").toStdString()] = error.getString("name").toStdString();
        }
        return out;
    }
    // Repairs the album with its second file moved away, as an unmounted
    // drive or a renamed folder leaves it: that track is reported failed,
    // with its file named, and keeps no cover; the others get the cover.
    // The file is back in its place afterwards.
    void repairWithTheSecondFileAway(const Album& album, const std::string& albumId) {
        const std::string away = home.file("away.mp3");
        const std::string bytes = readFile(album.files[1]);
        fs::rename(album.files[1], away);
        pagePicks({albumJson(albumId, album, cover("/covers/blue.jpg"))});
        ASSERT_TRUE(waitForWorker());
        const auto saved = savedTracks();
        const auto errorOf = [&saved](const std::string& path) {
            const auto found = saved.find(path);
            return found == saved.end() ? std::string("(no report)") : found->second;
        };
        EXPECT_EQ(errorOf(album.files[1]), "cannotAccessTrack");
        EXPECT_EQ(artworkOf(album.files[1]), 0u) << "a cover its file did not get";
        EXPECT_TRUE(readFile(away) == bytes) << "the file changed while away";
        for (const size_t i : {size_t{0}, size_t{2}}) {
            EXPECT_EQ(errorOf(album.files[i]), "") << album.files[i];
            EXPECT_EQ(artworkOf(album.files[i]), 1u) << album.files[i];
        }
        fs::rename(away, album.files[1]);
    }

    std::string coverFolder() const { return KivoroUtils::getAlbumArtFolder(); }
    std::vector<std::string> coverFiles() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(coverFolder(), ec))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    PlayerHome home;
    FakeEngineHost host{home};
    kvservice::StandInService service{kvservice::StandInService::Options{}};
    std::unique_ptr<KivoroControllerAlbumArt> controller =
        std::make_unique<KivoroControllerAlbumArt>(host);
    int fileCount = 0;
};

TEST_F(AlbumArtRepairTest, ImportListsTheAlbumsThenThePagesCoverGoesIntoEveryTrack) {
    const Album blue = addAlbum("Kind of Blue", "Miles Davis", 2);
    const Album black = addAlbum("Back in Black", "AC/DC", 1);
    const Album framed = addAlbum("Framed", "Someone", 1, true);
    const Album later = addAlbum("Found Later", "Else", 2);
    const Album gone = addAlbum("Gone", "Nobody", 1);
    import();
    // The player has art for this album by the time the import has ended,
    // and the file of that one is gone from disk: neither needs a cover.
    for (const std::string& path : later.files) giveArt(path);
    fs::remove(gone.files[0]);
    importEnded();

    EXPECT_EQ(answeredAlbums(), (std::map<std::string, int>{{"Back_in_Black_AC_DC", 1},
                                                            {"Kind_of_Blue_Miles_Davis", 2}}));
    const auto codes = host.codes();
    EXPECT_EQ(codes, (std::vector<int>{385, 403}));
    EXPECT_EQ(home.logCount("Found_Later_Else really has cover art"), 1);
    EXPECT_EQ(home.logCount("Gone_Nobody really has cover art"), 1);
    EXPECT_EQ(home.logCount("using persistentID api"), 1);

    pagePicks({albumJson("Kind_of_Blue_Miles_Davis", blue, cover("/covers/blue.jpg")),
               albumJson("../../AC/DC:x", black, cover("/covers/other.jpg"))});
    ASSERT_TRUE(waitForWorker());

    for (const std::string& path : blue.files) EXPECT_EQ(artworkOf(path), 1u) << path;
    EXPECT_EQ(artworkOf(black.files[0]), 1u);
    EXPECT_EQ(artworkOf(framed.files[0]), 1u) << "untouched";
    const auto saved = savedTracks();
    EXPECT_EQ(saved.size(), 3u);
    for (const auto& [file, error] : saved) EXPECT_EQ(error, "") << file;

    // Both covers lie in the cover folder under safe names; nothing escaped.
    std::vector<std::string> expected{
        coverFileName("../../AC/DC:x", juce::String(cover("/covers/other.jpg"))).toStdString(),
        coverFileName("Kind_of_Blue_Miles_Davis", juce::String(cover("/covers/blue.jpg")))
            .toStdString()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(coverFiles(), expected);
    for (const auto& entry : fs::recursive_directory_iterator(home.file("")))
        EXPECT_EQ(entry.path().string().find("DC:x"), std::string::npos) << entry.path();
}

TEST_F(AlbumArtRepairTest, FailedCutAndRefusedDownloadsLeaveNothingBehind) {
    const Album missing = addAlbum("Missing", "A", 1);
    const Album cut = addAlbum("Cut", "B", 2);
    const Album local = addAlbum("Local", "C", 1);
    import();
    importEnded();
    ASSERT_EQ(answeredAlbums().size(), 3u);

    // An earlier download of the cut cover that was cut short as well.
    const std::string cutAddress = cover("/covers/cut.jpg");
    fs::create_directories(coverFolder());
    const std::string earlier =
        coverFolder() + "/" + coverFileName("Cut_B", juce::String(cutAddress)).toStdString();
    ASSERT_TRUE(writeFile(earlier, jpegBytes().substr(0, 300)));

    pagePicks({albumJson("Missing_A", missing, cover("/covers/none.jpg")),
               albumJson("Cut_B", cut, cutAddress),
               albumJson("Local_C", local, "file:///etc/hostname")});
    ASSERT_TRUE(waitForWorker());

    const auto saved = savedTracks();
    ASSERT_EQ(saved.size(), 4u);
    for (const auto& [file, error] : saved) EXPECT_EQ(error, "httpGetFailed") << file;
    for (const Album* album : {&missing, &cut, &local})
        for (const std::string& path : album->files) EXPECT_EQ(artworkOf(path), 0u) << path;
    EXPECT_EQ(coverFiles(), std::vector<std::string>{}) << "no cover, part or temporary file";
    EXPECT_EQ(host.downloads, 3) << "the file address never reaches the downloader";
}

TEST_F(AlbumArtRepairTest, WithoutAPlayerTheListStandsAndTheRequestWaits) {
    const Album album = addAlbum("Kind of Blue", "Miles Davis", 1);
    import();
    giveArt(album.files[0]);
    host.playerConnected = false;
    importEnded();
    EXPECT_EQ(answeredAlbums().size(), 1u) << "not re-checked: still offered";

    pagePicks({albumJson("Kind_of_Blue_Miles_Davis", album, cover("/covers/blue.jpg"))});
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (controller->isWorkerRunning() && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(controller->queuedRequests(), 1u) << "kept for the next start";
    EXPECT_EQ(home.logCount("no connection to a player found. aborting missing album art fix "
                            "request."),
              1);

    host.playerConnected = true;
    // A payload without albums is dropped; the waiting one still runs.
    host.fromPage("onApplyCoverArt", "{\"albums\": []}");
    host.notifyApplication(401);
    ASSERT_TRUE(waitForWorker());
    EXPECT_EQ(savedTracks().size(), 1u);
    EXPECT_EQ(home.logCount("unable to parse album to clean"), 1);
}

TEST_F(AlbumArtRepairTest, RequestsArrivingWhileTheWorkerFinishesAreAllServed) {
    const Album album = addAlbum("Kind of Blue", "Miles Davis", 1);
    import();
    const std::string request =
        albumJson("Kind_of_Blue_Miles_Davis", album, cover("/covers/blue.jpg"));
    std::mt19937 random(7);
    const int rounds = 40;
    for (int i = 0; i < rounds; ++i) {
        pagePicks({request});
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    }
    ASSERT_TRUE(waitForWorker());
    EXPECT_EQ(host.sentOf("tracksArtSaved").size(), static_cast<size_t>(rounds));
    EXPECT_EQ(artworkOf(album.files[0]), 1u) << "a track with art is not written again";
}

// With "tagComments" the repair also marks the track's comment: a change of
// the user's tags, which an undo must be able to take back. It changes no
// value of the track, so the track's undo record stays as it found it (a
// track never cleaned keeps no applied values); what lets an undo take the
// mark back is stored before the track is written, and a database that
// cannot take it keeps the track from being written, and the page hears why.
// A write the player refuses leaves no mark of an unfinished write behind.
TEST_F(AlbumArtRepairTest, TheCommentMarkComesWithWhatTakesItBackOrNotAtAll) {
    host.setPreference("tagComments", true);
    const Album blue = addAlbum("Kind of Blue", "Miles Davis", 1);
    const Album black = addAlbum("Back in Black", "AC DC", 1);
    const Album green = addAlbum("Green", "R.E.M.", 1);
    import();
    importEnded();
    SQLiteDB& db = *host.db;
    const auto hasMark = [this](const std::string& path) {
        const auto track = home.player().trackByLocation(path);
        return track && track->comment &&
               track->comment->find("Cleaned by Kivoro!") != std::string::npos;
    };
    const auto unfinishedWrites = [&db] {
        juce::StringArray unfinished;
        EXPECT_EQ(db.getUnfinishedTrackWrites(unfinished), SQLiteDB::kDone);
        return unfinished;
    };

    pagePicks({albumJson("Kind_of_Blue_Miles_Davis", blue, cover("/covers/blue.jpg"))});
    ASSERT_TRUE(waitForWorker());
    EXPECT_EQ(savedTracks().at(blue.files[0]), "");
    EXPECT_TRUE(hasMark(blue.files[0]));
    juce::StringPairArray undo, applied;
    ASSERT_EQ(db.getTrackInfoByFilename(undo, juce::String(blue.files[0]), 0), SQLiteDB::kRow);
    EXPECT_EQ(undo["TrackTitle"], "Kind of Blue 1");
    EXPECT_EQ(db.getTrackInfoByFilename(applied, juce::String(blue.files[0]), 1), SQLiteDB::kDone)
        << "a track never cleaned stays never cleaned";
    EXPECT_EQ(db.getCommentMark(juce::String(blue.files[0])), SQLiteDB::kRow);
    EXPECT_TRUE(unfinishedWrites().isEmpty());

    // The player refuses the write: nothing stays marked as being written.
    home.player().failOnce("IITTrack::AddArtworkFromFile");
    pagePicks({albumJson("Green_R.E.M.", green, cover("/covers/other.jpg"))});
    ASSERT_TRUE(waitForWorker());
    EXPECT_EQ(savedTracks().at(green.files[0]), "iTunesSetCurrentMediaInfoError");
    EXPECT_TRUE(unfinishedWrites().isEmpty()) << unfinishedWrites().joinIntoString(", ");
    EXPECT_EQ(db.getTrackInfoByFilename(applied, juce::String(green.files[0]), 1), SQLiteDB::kDone);

    // A database that refuses the record of the mark.
    {
        RawSqlite raw(db.getPath().toStdString());
        raw.mustExec(
            "CREATE TRIGGER refuse BEFORE INSERT ON marked_tracks BEGIN SELECT RAISE(ABORT, "
            "'refused'); END;");
    }
    const std::string before = readFile(black.files[0]);
    pagePicks({albumJson("Back_in_Black_AC_DC", black, cover("/covers/other.jpg"))});
    ASSERT_TRUE(waitForWorker());
    EXPECT_EQ(savedTracks().at(black.files[0]), "databaseNotWritable");
    EXPECT_FALSE(hasMark(black.files[0]));
    EXPECT_EQ(artworkOf(black.files[0]), 0u);
    EXPECT_TRUE(readFile(black.files[0]) == before) << "the file was written";
}

// The player refuses a cover's write as a whole: at the write of the file,
// or at the change itself (a read-only folder refuses each change, the
// comment mark's too). The page hears why once per request, the player's
// own library folder told apart from the music's disk and folder; each
// track reports its error, and the log names the file, says it is
// untouched, and gives the cause; no record of a comment mark stays for a
// track whose file got none.
TEST_F(AlbumArtRepairTest, ARefusedCoverIsToldOncePerRequestAsWhatItIs) {
    enum class Where { write, change };
    struct Request {
        const WriteRefusal* refusal;
        Where where;
        Album album;
    };
    // Two albums of two tracks for each refusal and place, each album its
    // own request.
    std::vector<Request> requests;
    for (const WriteRefusal& r : kWriteRefusals)
        for (const Where where : {Where::write, Where::change})
            for (const char* side : {"A", "B"})
                requests.push_back(
                    {&r, where,
                     addAlbum(std::string(r.name) + (where == Where::write ? " w " : " c ") + side,
                              std::string("Artist ") + side, 2)});
    import();
    importEnded();

    const std::string fn = "KivoroControllerAlbumArt::_applyUsingPersistentIds: ";
    for (const auto& [r, where, album] : requests) {
        SCOPED_TRACE(album.title);
        std::map<std::string, size_t> told;
        for (const char* event : kWriteRefusalEvents) told[event] = host.sentOf(event).size();
        const auto code = kv::player::hresultFrom(r->code);
        // The comment mark is a change of its own, read back first: only
        // where the changes are refused.
        host.setPreference("tagComments", where == Where::change);
        if (where == Where::write) {
            // Each track's artwork is read before its write and again as
            // the first call after it, which makes the player write the file.
            for (size_t i = 0; i < album.files.size(); ++i)
                home.player().failOnce("IITTrack::get_Artwork", code, 1);
        } else {
            home.player().failAlways("IITTrack::put_Comment", code);
            home.player().failAlways("IITTrack::AddArtworkFromFile", code);
        }
        const std::string id = album.title + "_" + album.artist;
        pagePicks({albumJson(id, album, cover("/covers/blue.jpg"))});
        ASSERT_TRUE(waitForWorker());
        home.player().clearFailures();

        const auto saved = savedTracks();
        for (const std::string& path : album.files) {
            EXPECT_EQ(saved.at(path), "iTunesSetCurrentMediaInfoError") << path;
            EXPECT_EQ(home.logCount("the player did not write the file " + path + ": " + r->said),
                      1);
            EXPECT_EQ(home.logCount(fn + path + " is untouched: " + r->said), 1);
            // Refused as it was put, the cover is not in the track.
            if (where == Where::change) {
                EXPECT_EQ(artworkOf(path), 0u) << path;
            }
            // Nothing for an undo to take back: the track is not offered.
            EXPECT_EQ(host.db->getCommentMark(juce::String(path)), SQLiteDB::kDone) << path;
        }
        for (const char* event : kWriteRefusalEvents)
            EXPECT_EQ(host.sentOf(event).size() - told[event],
                      r->event && std::string(event) == r->event ? 1u : 0u)
                << event;
    }
    EXPECT_EQ(home.logCount("may hold part of the cover"), 0);
}

TEST_F(AlbumArtRepairTest, ATrackWhoseFileIsAwayIsReportedFailedAndTheOthersRepaired) {
    const Album album = addAlbum("Kind of Blue", "Miles Davis", 3);
    import();
    importEnded();
    repairWithTheSecondFileAway(album, "Kind_of_Blue_Miles_Davis");
}

class OlderPlayerRepairTest : public AlbumArtRepairTest {
protected:
    OlderPlayerRepairTest() : AlbumArtRepairTest("7.6.0.29") {}
};

TEST_F(OlderPlayerRepairTest, ByPositionAndByWalkingTheLibrary) {
    const Album blue = addAlbum("Kind of Blue", "Miles Davis", 2);
    const Album black = addAlbum("Back in Black", "AC DC", 2);
    const Album later = addAlbum("Found Later", "Else", 2);
    giveArt(black.files[1]);
    import();
    for (const std::string& path : later.files) giveArt(path);
    importEnded();
    EXPECT_EQ(answeredAlbums().size(), 2u);
    EXPECT_EQ(home.logCount("KivoroControllerAlbumArt::_filterInternalCoverArt_pre771: using "
                            "pre-7.7.1 api"),
              1);
    EXPECT_EQ(home.logCount("Found_Later_Else really has cover art"), 1);

    pagePicks({albumJson("Kind_of_Blue_Miles_Davis", blue, cover("/covers/blue.jpg"))});
    ASSERT_TRUE(waitForWorker());
    for (const std::string& path : blue.files) EXPECT_EQ(artworkOf(path), 1u);

    // Without library positions the album is written by walking the library.
    host.trackOrder = [](const juce::String&) { return -1; };
    pagePicks({albumJson("Back_in_Black_AC_DC", black, cover("/covers/other.jpg")),
               albumJson("Kind_of_Blue_Miles_Davis", blue, "")});
    ASSERT_TRUE(waitForWorker());
    EXPECT_EQ(artworkOf(black.files[0]), 1u);
    EXPECT_EQ(artworkOf(black.files[1]), 1u) << "had art already: not written again";
    const auto saved = savedTracks();
    EXPECT_EQ(saved.at(black.files[0]), "");
    EXPECT_EQ(saved.at(black.files[1]), "trackAlreadyHasArtwork");
    EXPECT_EQ(saved.at(blue.files[0]), "trackAlreadyHasArtwork");
    EXPECT_EQ(home.logCount("falling back to iterative clean"), 2);
}

TEST_F(OlderPlayerRepairTest, ATrackWhoseFileIsAwayIsReportedFailedByPositionAndByWalking) {
    const Album blue = addAlbum("Kind of Blue", "Miles Davis", 3);
    const Album black = addAlbum("Back in Black", "AC DC", 3);
    import();
    importEnded();
    {
        SCOPED_TRACE("by position");
        repairWithTheSecondFileAway(blue, "Kind_of_Blue_Miles_Davis");
    }
    // Without library positions the album is written by walking the library.
    host.trackOrder = [](const juce::String&) { return -1; };
    {
        SCOPED_TRACE("by walking the library");
        repairWithTheSecondFileAway(black, "Back_in_Black_AC_DC");
    }
}

}  // namespace
}  // namespace kvtest
