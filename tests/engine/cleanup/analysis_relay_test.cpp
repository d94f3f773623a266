// The clean-up controller runs the library analyzer for the analyzer page
// and relays its reports, over the stand-in player.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>

#include "app/json/json_parser.h"
#include "engine/cleanup/kivoro_controller_music_id.h"
#include "engine/cleanup/kivoro_library_analyzer.h"
#include "library/importer/importer_host.h"
#include "library/player/kivoro_client_player.h"
#include "tests/engine/engine_fakes.h"
#include "tests/library/analyzer/analyzer_fixture.h"
#include "utl/log/syslog.h"

namespace kvtest {
namespace {

// The clean-up controller's services over the engine's recording host: the
// analyzer reads and reports through it and the page's inbox is its; what
// the controller sends the page is recorded here.
class AnalysisCleanupHost final : public CleanupHost, public ImporterHost {
public:
    explicit AnalysisCleanupHost(FakeEngineHost& engine)
        : engine_(engine),
          tracks_(ItunesTracks::Environment{
              [] { return juce::String(); }, nullptr,
              [] { return static_cast<CKivoroClientPlayer*>(nullptr); }}) {}

    CKivoroClientPlayer* GetConnectedPlayer() override { return engine_.GetConnectedPlayer(); }
    SQLiteDB* getDatabase() override { return engine_.getDatabase(); }
    bool getBoolPreference(const juce::String& key) override {
        return engine_.getBoolPreference(key);
    }
    juce::String getPreferredLang() override { return "en"; }
    ItunesTracks& itunesTracks() override { return tracks_; }
    int getCurrentPage() override { return 305; }
    void setCurrentPage(int) override {}
    ImporterHost& importerHost() override { return *this; }
    ClientIdResult getGNClientIdTag(juce::String&, juce::String&) override {
        return ClientIdResult::noServiceClient;
    }
    PlaylistResult addToPlaylist(PlaylistKind kind, const juce::String& name,
                                 const juce::StringArray& files) override {
        CKivoroClientPlayerPtr player(engine_.GetConnectedPlayer());
        if (!player) return PlaylistResult::noPlayer;
        const bool added = kind == PlaylistKind::dirty ? player->AddToDirtyPlaylist(name, files)
                                                       : player->AddToNotFoundPlaylist(name, files);
        return added ? PlaylistResult::ok : PlaylistResult::failed;
    }
    std::unique_ptr<LibraryAnalyzer> createAnalyzer(const juce::String& name) override {
        return std::make_unique<KivoroLibraryAnalyzer>(name, engine_);
    }
    bool isAllowedDropFile(const juce::String&) override { return false; }  // never drops
    bool hasBridge() override { return true; }
    bool sendMessage(const juce::String& message, const juce::String& payload) override {
        std::lock_guard<std::mutex> guard(lock_);
        sent_.push_back({message.toStdString(), payload.toStdString()});
        return true;
    }
    bool sendEvent(const juce::String& name) override { return sendMessage(name, {}); }
    bool popMessage(juce::String& message, juce::String& payload) override {
        return engine_.popPageMessage(message, payload);
    }

    // ImporterHost (never imports: the last import time stays 0)
    std::int64_t getLastImportTime() override { return 0; }
    void setLastImportTime(std::int64_t) override {}
    void notifyApplication(int) override {}
    AlbumArtRequestList& albumArtRequests() override { return engine_.albumArtRequests(); }

    std::vector<SentMessage> sentOf(const std::string& message) const {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<SentMessage> out;
        for (const SentMessage& m : sent_)
            if (m.message == message) out.push_back(m);
        return out;
    }
    bool nothingSent() const {
        std::lock_guard<std::mutex> guard(lock_);
        return sent_.empty();
    }

private:
    FakeEngineHost& engine_;
    ItunesTracks tracks_;
    mutable std::mutex lock_;
    std::vector<SentMessage> sent_;
};

class AnalysisControllerTest : public ::testing::Test {
protected:
    AnalysisControllerTest() {
        utl::setlogmask(0xFF);
        host.dispatch = [this](int code) { controller->ApplicationNotify(code); };
    }
    ~AnalysisControllerTest() override { controller.reset(); }

    std::string addTrack(const std::string& name, bool complete) {
        const std::string path = home.file("music/" + name + ".mp3");
        touch(path);
        kv::player::NewTrack track;
        track.location = path;
        track.name = name;
        track.artist = "Artist";
        track.album = "Album";
        track.genre = "Pop";
        track.year = complete ? 1999 : 0;
        track.trackNumber = 1;
        home.player().addTrack(track);
        return path;
    }
    // The page starts an analysis; the bridge raises 353 for it.
    void pageStartsAnalysis() {
        host.fromPage("onStartAnalyzing");
        host.notifyApplication(353);
    }
    int countOf(int code) const {
        const auto codes = host.codes();
        return static_cast<int>(std::count(codes.begin(), codes.end(), code));
    }
    bool ended(int times = 1) const { return countOf(354) >= times; }
    // The last "analyzing" payload's counter.
    int lastCount(const char* counter) const {
        const auto analyzing = cleanupHost.sentOf("analyzing");
        if (analyzing.empty()) return -1;
        JSONObject parsed, result;
        if (JSONParser::parse(juce::String(analyzing.back().payload), parsed) != 0 ||
            !parsed.getObject(JSONParser::RESULT, result))
            return -2;
        return result.getString(counter).getIntValue();
    }

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    PlayerHome home{"7.6.0.29"};
    FakeEngineHost host{home};
    AnalysisCleanupHost cleanupHost{host};
    std::unique_ptr<KivoroControllerMusicID> controller =
        std::make_unique<KivoroControllerMusicID>(cleanupHost);
};

TEST_F(AnalysisControllerTest, ThePageSeesTheCountsAndTheDirtyTracksGoIntoAPlaylist) {
    const std::string clean = addTrack("clean", true);
    const std::string noYear = addTrack("no-year", false);
    const std::string noYear2 = addTrack("no-year-2", false);
    host.setPreference("createKivoroPlaylists", true);

    pageStartsAnalysis();
    EXPECT_EQ(host.inboxSize(), 0u) << "the page message is taken off";
    EXPECT_TRUE(controller->isAnalyzing());
    ASSERT_TRUE(pumpUntil([this] { return ended(); })) << home.log();
    EXPECT_FALSE(controller->isAnalyzing()) << "the analyzer goes after 354";
    EXPECT_EQ(host.pops(), 1) << "the analyzer's own start report takes nothing off the page";

    EXPECT_EQ(lastCount("numberOfTracksInCollection"), 3);
    EXPECT_EQ(lastCount("numberOfTracksAnalyzed"), 3);
    EXPECT_EQ(lastCount("numberOfDirtyTracks"), 3) << "every track lacks art";
    EXPECT_EQ(lastCount("missingYear"), 2);
    EXPECT_EQ(lastCount("missingArtwork"), 3);

    // The player fills the playlist on a job of the controller's.
    ASSERT_TRUE(pumpUntil([this] { return controller->areJobsIdle(); }));
    std::uint64_t folder = 0;
    for (const auto& playlist : home.player().playlists())
        if (playlist.name == "Kivoro: Dirty") folder = playlist.persistentId;
    ASSERT_NE(folder, 0u);
    std::vector<std::string> dirty;
    for (const auto& playlist : home.player().playlists())
        if (playlist.parentPersistentId == folder)
            dirty = home.player().playlistLocations(playlist.playlistId);
    std::sort(dirty.begin(), dirty.end());
    std::vector<std::string> expected{clean, noYear, noYear2};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dirty, expected);
}

TEST_F(AnalysisControllerTest, OneAnalysisAtATimeAndANewOneAfterTheEnd) {
    for (int i = 0; i < 5; ++i) addTrack("t" + std::to_string(i), true);
    pageStartsAnalysis();
    pageStartsAnalysis();  // while the first runs: taken off, nothing more
    EXPECT_EQ(host.inboxSize(), 0u);
    ASSERT_TRUE(pumpUntil([this] { return ended(); }));
    EXPECT_EQ(countOf(353), 3) << "two from the page, one start report";

    pageStartsAnalysis();
    ASSERT_TRUE(pumpUntil([this] { return ended(2); }));
    EXPECT_EQ(lastCount("numberOfTracksAnalyzed"), 5);
}

TEST_F(AnalysisControllerTest, AMissingLibraryFileStillEndsTheAnalysisForThePage) {
    host.libraryFile = juce::String(home.file("gone/iTunes Music Library.xml"));
    pageStartsAnalysis();
    ASSERT_TRUE(pumpUntil([this] { return ended(); }));
    EXPECT_FALSE(controller->isAnalyzing());
    EXPECT_EQ(lastCount("numberOfTracksAnalyzed"), 0);

    host.libraryFile = juce::String();
    addTrack("a", true);
    pageStartsAnalysis();
    ASSERT_TRUE(pumpUntil([this] { return ended(2); })) << "a new analysis can start";
    EXPECT_EQ(lastCount("numberOfTracksAnalyzed"), 1);
}

TEST_F(AnalysisControllerTest, NoIteratorTellsThePageAndNoPlayerSkipsThePlaylist) {
    addTrack("a", false);
    host.setPreference("createKivoroPlaylists", true);
    home.player().failAlways("IiTunes::get_LibraryPlaylist");
    pageStartsAnalysis();
    ASSERT_TRUE(pumpUntil([this] { return ended(); }));
    EXPECT_EQ(cleanupHost.sentOf("cannotAccessItunes").size(), 1u);
    // The "Dirty" playlist is filled (here: tried) on a job of its own.
    ASSERT_TRUE(pumpUntil([this] { return controller->areJobsIdle(); }));
    home.player().clearFailures();

    host.playerConnected = false;
    pageStartsAnalysis();
    ASSERT_TRUE(pumpUntil([this] { return ended(2); }));
    ASSERT_TRUE(pumpUntil([this] { return controller->areJobsIdle(); }));
    EXPECT_EQ(home.logCount("no connection to a player found. aborting \"Dirty\" playlist "
                            "creation."),
              1);
}

// Every track parsed is not the end: the double check of covers still
// changes the counts, and the page takes every track analyzed as the end of
// the analysis. A report made while the analyzer is held in its double
// check says fewer; the last one says all, with the final counts.
TEST_F(AnalysisControllerTest, EveryTrackAnalyzedIsToldOnlyOnceTheCountsAreFinal) {
    for (int i = 0; i < 3; ++i) addTrack("t" + std::to_string(i), true);
    std::atomic<bool> held{false}, released{false};
    host.trackOrder = [&](const juce::String&) {
        // The double check's first look at a track; every track is parsed.
        if (!held.exchange(true))
            for (int i = 0; i < 720000 && !released; ++i) juce::Thread::sleep(5);
        return -1;  // not to be had: the tracks keep their counts
    };
    pageStartsAnalysis();
    ASSERT_TRUE(pumpUntil([&] { return held.load(); }));
    controller->ApplicationNotify(355);  // a progress report handled now
    EXPECT_EQ(lastCount("numberOfTracksInCollection"), 3);
    EXPECT_LT(lastCount("numberOfTracksAnalyzed"), 3) << "told as over while it was not";
    released = true;
    ASSERT_TRUE(pumpUntil([this] { return ended(); })) << home.log();
    EXPECT_EQ(lastCount("numberOfTracksAnalyzed"), 3);
    EXPECT_EQ(lastCount("numberOfDirtyTracks"), 3);
}

TEST_F(AnalysisControllerTest, ReportsWithoutAnAnalyzerDoNothing) {
    controller->ApplicationNotify(355);
    controller->ApplicationNotify(354);
    EXPECT_TRUE(cleanupHost.nothingSent());
}

// The analysis is held at its first look at whether to stop until its
// thread is asked to: the deletion must ask, or the hold would give up a
// minute later by itself.
TEST_F(AnalysisControllerTest, DeletingTheControllerStopsARunningAnalysis) {
    addTrack("one", true);
    std::atomic<bool> held{false}, askedWhileHeld{false};
    host.onStopCheck = [&] {
        // The analyzer's thread; never the main thread.
        if (juce::Thread::getCurrentThread() == nullptr || held.exchange(true)) return;
        for (int i = 0; i < 12000 && !juce::Thread::currentThreadShouldExit(); ++i)
            juce::Thread::sleep(5);
        askedWhileHeld = juce::Thread::currentThreadShouldExit();
    };
    pageStartsAnalysis();
    ASSERT_TRUE(pumpUntil([&] { return held.load(); }));
    controller.reset();
    EXPECT_TRUE(askedWhileHeld) << "the analysis was not asked to stop";
}

}  // namespace
}  // namespace kvtest
