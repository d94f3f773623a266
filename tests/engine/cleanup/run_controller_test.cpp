// The clean-up controller over a scripted run manager, a real database and
// a recording page: refusals of a start, results merged and shown, the end
// of a run, the analyzer's reports, navigation during a restore, "onClear"
// and the shutdown of a start that hangs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/json/json_object.h"
#include "app/json/json_parser.h"
#include "engine/cleanup/kivoro_controller_music_id.h"
#include "engine/cleanup/music_id_apply_worker.h"
#include "library/db/database_lock.h"
#include "tests/engine/cleanup/cleanup_fakes.h"
#include "tests/engine/cleanup/page_payload.h"
#include "tests/engine/results/album_builder.h"
#include "tests/engine/support/engine_home.h"

namespace {

using kvtest::albumsIn;
using kvtest::trackIdsIn;

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::unique_ptr<CMusicIDAlbumResult> scored(std::unique_ptr<CMusicIDAlbumResult> album) {
    album->CalculateConfidence();
    return album;
}

struct Fixture : kvtest::ControllerWorld {
    // Imports the files and drops them on the clean-up page.
    void dropKnown(const std::vector<std::string>& files) {
        juce::StringArray paths;
        for (const auto& f : files) {
            services.importFile(f, "Old " + f, "Someone", "Old Album");
            paths.add(f);
        }
        controller->onFilesDropped(paths, 0, 0);
        waitFor([&] { return !controller->isDropRunning(); });
    }
    // Starts the run and waits until its start is over, as the run's
    // n-th start: from then on the run is running until the test ends it.
    bool startAndWait(int n = 1) {
        return controller->startMusicID() && waitFor([&] {
                   return run->startsReturned == n && !controller->isStartRunning();
               });
    }
    // Ticks until the run has ended.
    void runToEnd() {
        for (int i = 0; i < 200 && controller->isResultTimerRunning(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            controller->timerCallback();
        }
    }
    // Drives the follow-up steps, as the follow-up timer does, until none
    // waits and the playlist and stop jobs are done.
    bool settle() {
        return waitFor([&] {
            controller->runFollowUps();
            return !controller->hasFollowUps() && controller->areJobsIdle();
        });
    }
};

TEST(CleanupStart, RefusalsReportTheirReasonAndStartNothing) {
    struct Case {
        const char* name;
        bool runActive;
        bool applyBusy;
        ClientIdResult ids;
        bool result;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"run-active", true, false, ClientIdResult::ok, true, {}},
        {"apply-busy", false, true, ClientIdResult::ok, true, {}},
        {"no-service-client",
         false,
         false,
         ClientIdResult::noServiceClient,
         false,
         {"noServerConnection"}},
        {"no-client-id",
         false,
         false,
         ClientIdResult::unavailable,
         false,
         {"noGracenoteKey", "serviceNotAvailable"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.run->running = c.runActive;
        f.controller->m_ApplyWorker->busy = c.applyBusy;
        f.services.clientIds = c.ids;
        f.page.receive("onStartClean", "");
        f.controller->ApplicationNotify(257);
        EXPECT_EQ(f.page.receivedLeft(), 0u);  // the request was taken off
        EXPECT_EQ(f.page.names(), c.events);
        EXPECT_EQ(f.controller->startMusicID(), c.result);
        EXPECT_EQ(f.run->starts, 0);
        EXPECT_FALSE(f.controller->isResultTimerRunning());
        f.run->running = false;
    }
}

TEST(CleanupStart, EmptyBinEndsTheRunWithOnlyStopClean) {
    Fixture f;
    ASSERT_TRUE(f.controller->startMusicID());
    EXPECT_TRUE(f.controller->isResultTimerRunning());
    f.runToEnd();
    EXPECT_FALSE(f.controller->isResultTimerRunning());
    EXPECT_EQ(f.run->starts, 0);
    EXPECT_EQ(f.page.names(), std::vector<std::string>{"stopClean"});
    EXPECT_EQ(f.home.logCount("MusicIDInitWorker::run: not looking up zero tracks."), 1);
}

TEST(CleanupStart, PassesTheBinsPathsFlagsAndLanguage) {
    Fixture f;
    f.dropKnown({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"});
    f.services.prefs = {{"normalizeFeaturing", true}, {"normalizeAlbumTitle", true}};
    f.run->blockStart = false;
    ASSERT_TRUE(f.controller->startMusicID());
    ASSERT_TRUE(waitFor([&] { return f.run->starts == 1; }));
    EXPECT_EQ(f.run->startedFiles, juce::StringArray({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}));
    EXPECT_EQ(f.run->startedFlags, 0x15u);
    EXPECT_EQ(f.run->startedLanguage, "en");
    EXPECT_EQ(f.controller->runTracks().size(), 3u);
}

// A start that waits for a drop under way looks at the refusals again when
// its turn comes: an apply begun meanwhile is not run over.
TEST(CleanupStart, AStartWaitingForADropIsRefusedByAnApplyBegunMeanwhile) {
    Fixture f;
    // A folder: the drop asks about each file found in it, and waits there.
    const std::string folder = f.home.file("music");
    std::filesystem::create_directories(folder);
    const std::string track = folder + "/a.mp3";
    std::ofstream(track) << "audio";
    f.services.importFile(track, "Old", "Someone", "Old Album");
    f.services.holdDrops = true;
    f.controller->onFilesDropped({juce::String(folder)}, 0, 0);
    ASSERT_TRUE(f.controller->isDropRunning());
    ASSERT_TRUE(f.controller->startMusicID());
    EXPECT_FALSE(f.controller->isResultTimerRunning()) << "the start waits for the drop";
    f.controller->m_ApplyWorker->busy = true;  // the user applies an album
    f.services.holdDrops = false;
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(f.controller->isResultTimerRunning());
    EXPECT_EQ(f.run->starts, 0);
    EXPECT_EQ(f.home.logCount("KivoroControllerMusicID::startMusicID: denying music id request "
                              "while applying/undoing"),
              1);
}

// "onStopClean" may come before the init worker has begun the run's start:
// the run must not go on without its result tick. Whenever the stop comes,
// it ends as a stop of a started run does: no run left going, the results
// dropped, the run list kept, nothing more for the page, and a new start
// taken.
TEST(CleanupStop, StopRightAfterStartEndsTheRunWheneverItComes) {
    struct Case {
        const char* name;
        bool beforeTheStart;  // the worker has not yet begun the run's start
        bool startHangs;      // the start returns only once the run is stopped
    };
    const Case cases[] = {
        {"after-the-run-started", false, false},
        {"before-the-start-begins", true, false},
        {"before-a-start-that-hangs-until-stopped", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.dropKnown({"/m/1.mp3", "/m/2.mp3"});
        f.run->holdStartEntry = c.beforeTheStart;
        f.run->blockStart = c.startHangs;
        f.page.clear();
        f.page.receive("onStartClean", "");
        f.controller->ApplicationNotify(257);
        ASSERT_TRUE(waitFor([&] {
            return c.beforeTheStart ? f.run->startsEntered == 1 : f.run->startsReturned == 1;
        }));
        f.run->deliver(scored(kvtest::makeAlbum("Kite", "Day", kvtest::albumTracks(2, {1}, "/m/"))));
        f.page.receive("onStopClean", "");
        f.controller->ApplicationNotify(258);
        f.run->releaseStartEntry();
        ASSERT_TRUE(f.settle());
        ASSERT_TRUE(waitFor([&] { return f.run->startsReturned == 1; }));

        EXPECT_FALSE(f.run->running) << "the run goes on";
        EXPECT_FALSE(f.controller->isResultTimerRunning());
        EXPECT_EQ(f.run->getResultCount(), 0);
        EXPECT_EQ(f.controller->runTracks().size(), 2u) << "a stop keeps the run list";
        EXPECT_EQ(f.page.receivedLeft(), 0u);
        EXPECT_TRUE(f.page.names().empty());

        f.run->blockStart = false;
        f.page.receive("onStartClean", "");
        f.controller->ApplicationNotify(257);
        EXPECT_TRUE(waitFor([&] { return f.run->startsReturned == 2; }));
        EXPECT_EQ(f.run->starts, 2);
        EXPECT_TRUE(f.controller->isResultTimerRunning());
    }
}

TEST(CleanupDrop, AFileEntersTheProcessingBinOnce) {
    Fixture f;
    f.services.importFile("/m/a.mp3", "A", "B", "C");
    f.controller->onFilesDropped({"/m/a.mp3", "/M/A.MP3", "/m/a.mp3"}, 0, 0);
    ASSERT_TRUE(waitFor([&] { return !f.controller->isDropRunning(); }));
    EXPECT_EQ(f.controller->processingBin().size(), 1u);
    // Dropped again: nothing new, and the page is told the drop is over.
    f.page.clear();
    f.controller->onFilesDropped({"/m/a.mp3"}, 0, 0);
    ASSERT_TRUE(waitFor([&] { return !f.controller->isDropRunning(); }));
    EXPECT_EQ(f.controller->processingBin().size(), 1u);
    EXPECT_EQ(f.page.names().back(), "stopClean");
    juce::StringArray stored;
    f.services.db->getProcessingTracks(stored, SQLiteDB::kProcessingBin, -1);
    EXPECT_EQ(stored, juce::StringArray("/m/a.mp3"));
}

TEST(CleanupResults, MergesConflictsAndLevelsReachPageAndDatabase) {
    Fixture f;
    f.dropKnown({"/m/1.mp3", "/m/2.mp3", "/m/3.mp3", "/m/4.mp3", "/m/x.mp3"});
    ASSERT_TRUE(f.controller->startMusicID());
    ASSERT_TRUE(waitFor([&] { return f.run->starts == 1; }));
    f.page.clear();

    // An exact album for tracks 1 and 2.
    f.run->deliver(scored(kvtest::makeAlbum("Kite", "Day", kvtest::albumTracks(4, {1, 2}, "/m/"))));
    f.controller->timerCallback();
    auto added = f.page.payloadsOf("add");
    ASSERT_EQ(added.size(), 1u);
    auto shown = albumsIn(added[0]);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].bin, "sureResults");
    EXPECT_EQ(shown[0].albumId, "1");
    EXPECT_EQ(shown[0].confidence, 100);
    EXPECT_EQ(shown[0].ownTracks, 2);
    EXPECT_EQ(shown[0].originalFiles[0], "/m/1.mp3");  // from the processing bin
    EXPECT_EQ(shown[0].trackIds[2], "__Track 3");      // an album track not the user's
    ASSERT_EQ(f.page.count("remove"), 1);
    EXPECT_EQ(trackIdsIn(f.page.payloadsOf("remove")[0], "processing"),
              (std::vector<std::string>{"/m/1.mp3", "/m/2.mp3"}));

    // The same album with track 3: merged, same id under the new digest.
    f.page.clear();
    f.run->deliver(scored(kvtest::makeAlbum("Kite", "Day", kvtest::albumTracks(4, {3}, "/m/"))));
    f.controller->timerCallback();
    ASSERT_EQ(f.controller->m_MatchedAlbumList.size(), 1);
    EXPECT_EQ(f.controller->_getAlbumId(*f.controller->m_MatchedAlbumList.copyAt(0)), "1");
    shown = albumsIn(f.page.payloadsOf("add").at(0));
    EXPECT_EQ(shown.at(0).albumId, "1");
    EXPECT_EQ(shown.at(0).ownTracks, 3);

    // Track 4 conflicts on its title: a second album with an id of its own,
    // both now fuzzy, the first moved from the sure to the pretty-sure bin.
    f.page.clear();
    auto shapes = kvtest::albumTracks(4, {4}, "/m/");
    shapes[3].title = "Another Song";
    f.run->deliver(scored(kvtest::makeAlbum("Kite", "Day", shapes)));
    f.controller->timerCallback();
    ASSERT_EQ(f.controller->m_MatchedAlbumList.size(), 2);
    EXPECT_EQ(f.controller->_getAlbumId(*f.controller->m_MatchedAlbumList.copyAt(0)), "1");
    EXPECT_EQ(f.controller->_getAlbumId(*f.controller->m_MatchedAlbumList.copyAt(1)), "2");
    auto removed = albumsIn(f.page.payloadsOf("remove").at(0));
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].bin, "sureResults");
    EXPECT_EQ(removed[0].albumId, "1");
    std::vector<std::pair<std::string, int>> adds;
    for (const auto& p : f.page.payloadsOf("add"))
        for (const auto& a : albumsIn(p)) adds.emplace_back(a.bin + ":" + a.albumId, a.confidence);
    EXPECT_EQ(adds, (std::vector<std::pair<std::string, int>>{{"prettySureResults:1", 50},
                                                              {"prettySureResults:2", 50}}));

    // An album that matched nothing of the user's is shown as pending and
    // never stored.
    f.page.clear();
    f.run->deliver(scored(kvtest::makeAlbum("Nobody", "Nothing", kvtest::albumTracks(2, {}))));
    f.controller->timerCallback();
    shown = albumsIn(f.page.payloadsOf("add").at(0));
    EXPECT_EQ(shown.at(0).bin, "pending");
    EXPECT_EQ(shown.at(0).confidence, 0);

    // Stored: two albums, both with confidence "50".
    std::vector<int> ids;
    ASSERT_EQ(f.services.db->getMatchedAlbumIds(ids), SQLiteDB::kDone);
    ASSERT_EQ(ids.size(), 2u);
    for (int id : ids) {
        MatchedAlbumRecord stored;
        ASSERT_EQ(f.services.db->getAlbumInfo(id, stored), SQLiteDB::kDone);
        EXPECT_EQ(stored.album["confidence"], "50");
    }

    // The end of the run: the files no album took go to the pending bin.
    f.page.clear();
    f.run->running = false;
    f.runToEnd();
    EXPECT_TRUE(f.controller->processingBin().empty());
    ASSERT_EQ(f.controller->pendingBin().size(), 1u);
    EXPECT_EQ(f.controller->pendingBin()[0]["TrackID"], "/m/x.mp3");
    EXPECT_EQ(trackIdsIn(f.page.payloadsOf("add").at(0), "pending"),
              std::vector<std::string>{"/m/x.mp3"});
    EXPECT_EQ(f.page.names().back(), "stopClean");
    juce::StringArray pendingRows, processingRows;
    f.services.db->getProcessingTracks(pendingRows, SQLiteDB::kPendingBin, -1);
    f.services.db->getProcessingTracks(processingRows, SQLiteDB::kProcessingBin, -1);
    EXPECT_EQ(pendingRows, juce::StringArray("/m/x.mp3"));
    EXPECT_TRUE(processingRows.isEmpty());
}

// A run that delivers a great many albums at once: one tick takes what it
// can in its time and the next ticks the rest, and the page sees every
// album before the run's end.
TEST(CleanupResults, ManyAlbumsAtOnceAreTakenOverSeveralTicks) {
    Fixture f;
    ASSERT_TRUE(f.controller->startMusicID());  // an empty bin: nothing waits for files
    constexpr int kAlbums = 3000;
    f.run->running = true;
    for (int i = 0; i < kAlbums; ++i)
        f.run->deliver(scored(kvtest::makeAlbum("Artist " + std::to_string(i), "Album",
                                                {{1, "/m/" + std::to_string(i) + ".mp3"}})));
    f.run->running = false;  // the run has ended with all of them
    ASSERT_TRUE(waitFor([&] { return !f.controller->isDropRunning(); }));
    f.page.clear();

    f.controller->timerCallback();
    const int firstTick = f.page.count("add");
    EXPECT_GT(firstTick, 0);
    EXPECT_LT(firstTick, kAlbums) << "one tick held the main thread for every album";
    EXPECT_EQ(f.page.count("stopClean"), 0) << "the run ends after its last album";
    EXPECT_TRUE(f.controller->isResultTimerRunning());

    for (int i = 0; i < 1000 && f.controller->isResultTimerRunning(); ++i)
        f.controller->timerCallback();
    EXPECT_EQ(f.page.count("add"), kAlbums);
    EXPECT_EQ(f.page.names().back(), "stopClean");
    EXPECT_EQ(f.controller->m_MatchedAlbumList.size(), kAlbums);
}

// An identification that cannot start (its library or service is down), or
// that its library ends with an error, looked nothing up: the files are not
// "not found". They stay in the processing bin, stored, for the next start,
// and the page and the log say that the service failed.
TEST(CleanupResults, AFailedRunKeepsItsFilesToIdentifyAndSaysTheServiceFailed) {
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "the start failed" : "the run ended with an error");
        Fixture f;
        f.dropKnown({"/m/1.mp3", "/m/2.mp3"});
        f.services.prefs["createKivoroPlaylists"] = true;
        f.run->failStart = atStart;
        f.run->failRun = !atStart;
        ASSERT_TRUE(f.startAndWait(1));
        f.page.clear();
        f.run->running = false;
        f.runToEnd();
        EXPECT_FALSE(f.controller->isResultTimerRunning());
        EXPECT_TRUE(f.controller->pendingBin().empty());
        EXPECT_TRUE(f.controller->runTracks().empty());
        EXPECT_EQ(f.controller->processingBin().size(), 2u);
        EXPECT_EQ(f.page.names(), (std::vector<std::string>{"serviceNotAvailable", "stopClean"}));
        EXPECT_TRUE(f.services.playlists().empty());
        juce::StringArray pendingRows, processingRows;
        f.services.db->getProcessingTracks(pendingRows, SQLiteDB::kPendingBin, -1);
        f.services.db->getProcessingTracks(processingRows, SQLiteDB::kProcessingBin, -1);
        EXPECT_TRUE(pendingRows.isEmpty());
        EXPECT_EQ(processingRows.size(), 2);
        EXPECT_EQ(f.home.logCount("KivoroControllerMusicID::endRun: identification failed; 2 "
                                  "files stay in the processing bin"),
                  1);

        // Once the service is back, the next start looks the same files up.
        f.run->failStart = false;
        f.run->failRun = false;
        f.page.clear();
        ASSERT_TRUE(f.startAndWait(2));
        EXPECT_EQ(f.run->startedFiles, juce::StringArray({"/m/1.mp3", "/m/2.mp3"}));
        f.run->running = false;
        f.runToEnd();
        EXPECT_EQ(f.controller->pendingBin().size(), 2u);
        EXPECT_EQ(f.page.count("serviceNotAvailable"), 0);
    }
}

TEST(CleanupResults, CoverArtBecomesAUrlThePageCanShow) {
    Fixture f;
    struct Case {
        const char* art;
        const char* url;
    };
    const Case cases[] = {
        {"", ""},
        {"/home/u/Kivoro Works/a#1.jpg", "file:///home/u/Kivoro%20Works/a%231.jpg"},
        {"http://covers.example/a.jpg", "http://covers.example/a.jpg"},
        {"relative/a.jpg", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.art);
        auto album = scored(kvtest::makeAlbum("A", "B", kvtest::albumTracks(1, {1})));
        album->setValue("AlbumArt", c.art);
        JSONObject out;
        f.controller->_albumResultToJSON(*album, out);
        EXPECT_EQ(albumsIn(out.toString().toStdString()).at(0).coverArt, c.url);
    }
}

TEST(CleanupAnalyzer, StartReportLeavesThePagesOtherMessagesAlone) {
    Fixture f;
    f.page.receive("onStartAnalyzing", "");
    f.controller->ApplicationNotify(353);  // the page's request
    ASSERT_EQ(f.services.liveAnalyzers, 1);
    EXPECT_TRUE(f.services.lastAnalyzer->started);
    EXPECT_EQ(f.page.receivedLeft(), 0u);

    // The analyzer's own start report arrives while "onApply" waits.
    f.page.receive("onApply", "{\"tracks\":[]}");
    f.controller->ApplicationNotify(353);
    EXPECT_EQ(f.page.receivedLeft(), 1u);
    f.controller->ApplicationNotify(262);  // the apply worker takes it
    EXPECT_EQ(f.page.receivedLeft(), 0u);

    // A second request of the page while it runs is taken off, nothing more.
    f.page.receive("onStartAnalyzing", "");
    f.controller->ApplicationNotify(353);
    EXPECT_EQ(f.page.receivedLeft(), 0u);
    EXPECT_EQ(f.services.liveAnalyzers, 1);

    f.services.lastAnalyzer->counts_.numberOfTracksAnalyzed = 7;
    f.controller->ApplicationNotify(355);
    ASSERT_EQ(f.page.count("analyzing"), 1);
    JSONObject counts;
    ASSERT_TRUE(kvtest::parse(f.page.payloadsOf("analyzing")[0], counts));
    EXPECT_EQ(counts.getString("numberOfTracksAnalyzed"), "7");

    f.services.prefs["createKivoroPlaylists"] = true;
    f.services.lastAnalyzer->dirty = {"/m/dirty.mp3"};
    f.controller->ApplicationNotify(354);
    EXPECT_EQ(f.services.liveAnalyzers, 0);
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(f.services.playlists().size(), 1u);
    EXPECT_EQ(f.services.playlists()[0].first, PlaylistKind::dirty);
    // Without an analyzer the reports do nothing.
    f.page.clear();
    f.controller->ApplicationNotify(355);
    f.controller->ApplicationNotify(354);
    EXPECT_TRUE(f.page.sent().empty());
}

TEST(CleanupRestore, NavigationIsParkedAndTheDefaultPageComesBack) {
    struct Case {
        const char* name;
        int pageBefore;
        std::vector<int> navigation;
        int pageAfter;
    };
    const Case cases[] = {
        {"default-page", -1, {}, -1},
        {"clean-up-page", 306, {}, 306},
        {"navigated-meanwhile", -1, {305, 312}, 312},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.services.page = c.pageBefore;
        {
            // Holding the database keeps the restore at its first step.
            const kv::db::DatabaseLockGuard hold(kv::db::databaseLock());
            f.controller->ApplicationNotify(528);
            EXPECT_EQ(f.services.page, 528);
            for (int code : c.navigation) f.controller->ApplicationNotify(code);
            EXPECT_EQ(f.services.page, 528);
            f.controller->ApplicationNotify(528);  // a second login keeps the parked page
            EXPECT_EQ(f.home.logCount("RestoreWorker::start: already started"), 1);
        }
        ASSERT_TRUE(waitFor([&] { return !f.controller->isRestoreRunning(); }));
        EXPECT_EQ(f.services.page, c.pageAfter);
        EXPECT_FALSE(f.controller->parkedPage().has_value());
    }
}

TEST(CleanupRestore, StoredProcessingBinSurvivesARefusedRedrop) {
    Fixture f;
    for (const char* file : {"/m/p1.mp3", "/m/p2.mp3"}) f.services.importFile(file, "T", "A", "B");
    SQLiteDB::RecordList rows(2);
    rows[0].set("Filename", "/m/p1.mp3");
    rows[1].set("Filename", "/m/p2.mp3");
    ASSERT_EQ(f.services.db->addProcessingTracks(rows), SQLiteDB::kDone);

    f.controller->m_ApplyWorker->busy = true;  // the re-drop is refused
    f.controller->ApplicationNotify(528);
    ASSERT_TRUE(waitFor([&] { return !f.controller->isRestoreRunning(); }));
    ASSERT_TRUE(waitFor([&] { return !f.controller->isDropRunning(); }));
    juce::StringArray stored;
    f.services.db->getProcessingTracks(stored, SQLiteDB::kProcessingBin, -1);
    EXPECT_EQ(stored, juce::StringArray({"/m/p1.mp3", "/m/p2.mp3"}));
    EXPECT_TRUE(f.controller->processingBin().empty());

    // The next restore puts them back, as a clean-up drop without the
    // drop's opening messages.
    f.controller->m_ApplyWorker->busy = false;
    f.services.page = 305;
    f.controller->ApplicationNotify(528);
    ASSERT_TRUE(waitFor([&] { return !f.controller->isRestoreRunning(); }));
    ASSERT_TRUE(waitFor([&] { return f.controller->processingBin().size() == 2; }));
    ASSERT_TRUE(waitFor([&] { return !f.controller->isDropRunning(); }));
    EXPECT_EQ(f.page.count("DragDropInProcess"), 0);
    EXPECT_EQ(trackIdsIn(f.page.payloadsOf("add").back(), "processing"),
              (std::vector<std::string>{"/m/p1.mp3", "/m/p2.mp3"}));
    stored.clear();
    f.services.db->getProcessingTracks(stored, SQLiteDB::kProcessingBin, -1);
    EXPECT_EQ(stored.size(), 2);
    EXPECT_EQ(f.services.page, 305);
}

TEST(CleanupRestore, NewResultsMergeIntoARestoredAlbumInTrackOrder) {
    // An album whose tracks are numbered 1, 2, 3, 5 and 6 (there is no 4),
    // with the user's copy of one of them.
    const auto albumWith = [](const std::string& mine) {
        std::vector<kvtest::TrackShape> tracks;
        for (int n : {1, 2, 3, 5, 6}) {
            const std::string file = "/m/" + std::to_string(n) + ".mp3";
            tracks.push_back({n, file == mine ? file : ""});
        }
        return scored(kvtest::makeAlbum("Kite", "Day", tracks));
    };
    const auto identify = [](Fixture& f, const std::string& file, int run) {
        f.dropKnown({file});
        ASSERT_TRUE(f.startAndWait(run));
    };

    // An earlier program run matched the copy of track 1 and stored the album.
    Fixture f;
    identify(f, "/m/1.mp3", 1);
    f.run->deliver(albumWith("/m/1.mp3"));
    f.controller->timerCallback();
    f.run->running = false;
    f.runToEnd();
    std::vector<int> ids;
    ASSERT_EQ(f.services.db->getMatchedAlbumIds(ids), SQLiteDB::kDone);
    ASSERT_EQ(ids.size(), 1u);

    // The next run restores it after the login and then finds the copy of
    // track 6, the album's last.
    f.controller.reset();
    f.run->clearResults();
    f.controller = std::make_unique<KivoroControllerMusicID>(f.services, f.run);
    f.controller->ApplicationNotify(KivoroControllerMusicID::kRestorePage);
    ASSERT_TRUE(waitFor([&] { return !f.controller->isRestoreRunning(); }));
    ASSERT_EQ(f.controller->m_MatchedAlbumList.size(), 1);
    identify(f, "/m/6.mp3", 2);
    f.page.clear();
    f.run->deliver(albumWith("/m/6.mp3"));
    f.controller->timerCallback();

    ASSERT_EQ(f.controller->m_MatchedAlbumList.size(), 1) << "merged into the restored album";
    const auto merged = f.controller->m_MatchedAlbumList.copyAt(0);
    std::vector<std::string> numbers, files;
    for (int t = 0; t < merged->getTrackCount(); ++t) {
        numbers.push_back(merged->getTrack(t)->getValue("TrackNumber").toStdString());
        files.push_back(merged->getTrack(t)->getValue("Filename").toStdString());
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3", "5", "6"}));
    EXPECT_EQ(files.front(), "/m/1.mp3");
    EXPECT_EQ(files.back(), "/m/6.mp3");
    EXPECT_EQ(merged->getLevel(), 2);
    const auto shown = albumsIn(f.page.payloadsOf("add").at(0));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].ownTracks, 2);
}

TEST(CleanupClear, EmptiesBothBinsAndKeepsTheMatchedAlbums) {
    Fixture f;
    f.dropKnown({"/m/1.mp3", "/m/2.mp3"});
    ASSERT_TRUE(f.controller->startMusicID());
    ASSERT_TRUE(waitFor([&] { return f.run->starts == 1; }));
    f.run->deliver(scored(kvtest::makeAlbum("Kite", "Day", kvtest::albumTracks(2, {1}, "/m/"))));
    f.controller->timerCallback();
    f.page.clear();
    f.page.receive("onClear", "");
    f.controller->ApplicationNotify(261);
    ASSERT_TRUE(f.settle());  // the run winds down first
    EXPECT_EQ(f.page.names(), (std::vector<std::string>{"remove", "remove", "stopClean"}));
    EXPECT_EQ(trackIdsIn(f.page.payloadsOf("remove")[0], "processing"),
              std::vector<std::string>{"/m/2.mp3"});
    EXPECT_TRUE(f.controller->processingBin().empty());
    EXPECT_TRUE(f.controller->runTracks().empty());
    EXPECT_EQ(f.controller->m_MatchedAlbumList.size(), 1);
    EXPECT_FALSE(f.controller->isResultTimerRunning());
    juce::StringArray stored;
    f.services.db->getProcessingTracks(stored, SQLiteDB::kProcessingBin, -1);
    EXPECT_TRUE(stored.isEmpty());
}

// The main thread hands long work to workers and never waits for it: each
// case holds one worker (the player filling a playlist, the run winding
// down, the drop reading the database) until the main thread's part is
// over, raises the code whose work waits for it, and finds the worker still
// held when the code returns; the work itself still happens, once the
// worker is let go. (A main thread that waited would return only when the
// hold gives up, a minute later, and find the worker done.)
TEST(CleanupMainThread, NeverWaitsForASlowWorker) {
    struct Case {
        const char* name;
        // Holds the worker and brings the controller to the code.
        std::function<void(Fixture&)> prepare;
        // The main thread's part: the code (or tick) that must not wait.
        std::function<void(Fixture&)> act;
        // The worker is still held.
        std::function<bool(Fixture&)> held;
        // Lets the worker finish.
        std::function<void(Fixture&)> release;
        // After the worker has finished and the follow-ups have run.
        std::function<void(Fixture&)> check;
        // Another thread holds the database during the act.
        bool databaseBusy = false;
    };
    const auto nothing = [](Fixture&) {};
    const auto runWith2Files = [](Fixture& f) {
        f.dropKnown({"/m/1.mp3", "/m/2.mp3"});
        ASSERT_TRUE(f.startAndWait(1));
    };
    const auto fillHeld = [](Fixture& f) { return f.services.playlists().empty(); };
    const auto releaseFill = [](Fixture& f) { f.services.releasePlaylistFill(); };
    const auto stopHeld = [](Fixture& f) { return f.run->running.load(); };
    const auto releaseStop = [](Fixture& f) { f.run->releaseStop(); };
    const Case cases[] = {
        {"dirty-playlist",
         [](Fixture& f) {
             f.services.prefs["createKivoroPlaylists"] = true;
             f.services.holdPlaylistFill = true;
             f.page.receive("onStartAnalyzing", "");
             f.controller->ApplicationNotify(353);
             f.services.lastAnalyzer->dirty = {"/m/a.mp3", "/m/b.mp3"};
         },
         [](Fixture& f) { f.controller->ApplicationNotify(354); }, fillHeld, releaseFill,
         [](Fixture& f) {
             ASSERT_EQ(f.services.playlists().size(), 1u);
             EXPECT_EQ(f.services.playlists()[0].first, PlaylistKind::dirty);
             EXPECT_EQ(f.services.playlists()[0].second.size(), 2);
         }},
        {"not-found-playlist",
         [&](Fixture& f) {
             runWith2Files(f);
             f.services.prefs["createKivoroPlaylists"] = true;
             f.services.holdPlaylistFill = true;
             f.run->running = false;  // the run ends without an album
             f.page.clear();
         },
         [](Fixture& f) { f.controller->timerCallback(); }, fillHeld, releaseFill,
         [](Fixture& f) {
             EXPECT_EQ(f.page.names(), (std::vector<std::string>{"add", "remove", "stopClean"}));
             ASSERT_EQ(f.services.playlists().size(), 1u);
             EXPECT_EQ(f.services.playlists()[0].first, PlaylistKind::notFound);
             juce::StringArray pending;
             f.services.db->getProcessingTracks(pending, SQLiteDB::kPendingBin, -1);
             EXPECT_EQ(pending.size(), 2);
         }},
        {"stop-while-the-run-winds-down",
         [&](Fixture& f) {
             runWith2Files(f);
             f.run->holdStop = true;
             f.page.clear();
             f.page.receive("onStopClean", "");
         },
         [](Fixture& f) { f.controller->ApplicationNotify(258); }, stopHeld, releaseStop,
         [](Fixture& f) {
             EXPECT_EQ(f.run->stops, 1);
             EXPECT_FALSE(f.controller->isResultTimerRunning());
             EXPECT_EQ(f.controller->runTracks().size(), 2u) << "a stop keeps the run list";
         }},
        {"clear-while-the-run-winds-down",
         [&](Fixture& f) {
             runWith2Files(f);
             f.run->holdStop = true;
             f.page.clear();
             f.services.page = 305;
             f.page.receive("onClear", "");
         },
         [](Fixture& f) {
             f.controller->ApplicationNotify(261);
             // The page shown changes after the clear, as it was asked.
             f.controller->ApplicationNotify(306);
             EXPECT_EQ(f.services.page, 305);
             EXPECT_EQ(f.controller->processingBin().size(), 2u);
         },
         stopHeld, releaseStop,
         [](Fixture& f) {
             EXPECT_EQ(f.page.names(), (std::vector<std::string>{"remove", "remove", "stopClean"}));
             EXPECT_TRUE(f.controller->processingBin().empty());
             EXPECT_TRUE(f.controller->runTracks().empty());
             EXPECT_EQ(f.services.page, 306);
         }},
        {"start-while-the-drop-reads-the-database",
         [](Fixture& f) {
             for (const char* file : {"/m/1.mp3", "/m/2.mp3"})
                 f.services.importFile(file, "T", "A", "B");
             f.page.receive("onStartClean", "");
         },
         [](Fixture& f) {
             f.controller->onFilesDropped({"/m/1.mp3", "/m/2.mp3"}, 0, 0);
             f.controller->ApplicationNotify(257);
             EXPECT_EQ(f.page.receivedLeft(), 0u) << "the request is taken off at once";
         },
         [](Fixture& f) { return f.run->starts == 0; }, nothing,
         [](Fixture& f) {
             ASSERT_TRUE(waitFor([&] { return f.run->starts == 1; }));
             EXPECT_EQ(f.run->startedFiles, juce::StringArray({"/m/1.mp3", "/m/2.mp3"}));
             EXPECT_TRUE(f.controller->isResultTimerRunning());
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.prepare(f);
        if (::testing::Test::HasFatalFailure()) return;
        std::promise<void> taken, acted;
        std::thread busyDatabase([&, actedFuture = acted.get_future()] {
            if (!c.databaseBusy) return taken.set_value();
            const kv::db::DatabaseLockGuard hold(kv::db::databaseLock());
            taken.set_value();
            actedFuture.wait_for(std::chrono::minutes(1));
        });
        taken.get_future().wait();
        c.act(f);
        EXPECT_TRUE(c.held(f)) << "the main thread waited for the worker";
        acted.set_value();
        c.release(f);
        busyDatabase.join();
        ASSERT_TRUE(f.settle());
        c.check(f);
    }
}

TEST(CleanupShutdown, ADropUnderWayStopsBeforeTheBinsGo) {
    Fixture f;
    juce::StringArray many;
    for (int i = 0; i < 20000; ++i) many.add("/nowhere/" + juce::String(i) + ".mp3");
    f.controller->onFilesDropped(many, 0, 0);
    ASSERT_TRUE(f.controller->isDropRunning());
    f.controller.reset();
    // Abandoned: nothing of it reached the page or the stored bin.
    EXPECT_EQ(f.page.count("add"), 0);
    EXPECT_EQ(f.page.count("tracksNotInItunes"), 0);
    juce::StringArray stored;
    f.services.db->getProcessingTracks(stored, SQLiteDB::kProcessingBin, -1);
    EXPECT_TRUE(stored.isEmpty());
}

// The player fills a long playlist in parts; a program that closes
// meanwhile waits for the part under way (here it lasts until the program
// closes), not for the whole playlist.
TEST(CleanupShutdown, APlaylistUnderWayEndsAfterItsCurrentPart) {
    Fixture f;
    f.services.prefs["createKivoroPlaylists"] = true;
    f.services.fillUntilClosing = true;
    f.page.receive("onStartAnalyzing", "");
    f.controller->ApplicationNotify(353);
    juce::StringArray dirty;
    const int parts = 4;
    for (int i = 0; i < parts * KivoroControllerMusicID::kPlaylistPartFiles; ++i)
        dirty.add("/m/" + juce::String(i) + ".mp3");
    f.services.lastAnalyzer->dirty = dirty;
    f.controller->ApplicationNotify(354);
    ASSERT_TRUE(waitFor([&] { return f.services.playlistCalls == 1; }));
    f.controller.reset();
    // One part filled: the whole playlist would be four.
    ASSERT_EQ(f.services.playlists().size(), 1u);
    EXPECT_EQ(f.services.playlists()[0].second.size(), KivoroControllerMusicID::kPlaylistPartFiles);
}

TEST(CleanupShutdown, AHangingStartIsStoppedAndWaitedForBriefly) {
    Fixture f;
    f.dropKnown({"/m/1.mp3"});
    f.run->blockStart = true;
    ASSERT_TRUE(f.controller->startMusicID());
    ASSERT_TRUE(waitFor([&] { return f.run->starts == 1; }));
    f.controller.reset();
    EXPECT_GE(f.run->stops, 1);
    EXPECT_EQ(f.run->startsReturned, 1) << "the start was stopped and waited for, not left";
}

}  // namespace

namespace {

// The bins and the album id map are read by the workers while the main
// thread merges results and empties the bins: one reader thread, same work.
TEST(CleanupConcurrency, ReadersSeeWholeBinsWhileResultsAreTaken) {
    Fixture f;
    std::vector<std::string> files;
    for (int i = 0; i < 60; ++i) files.push_back("/m/" + std::to_string(i) + ".mp3");
    f.dropKnown(files);
    ASSERT_TRUE(f.controller->startMusicID());
    ASSERT_TRUE(waitFor([&] { return f.run->starts == 1; }));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    auto probe = scored(kvtest::makeAlbum("Artist 7", "Album", {{1, "/m/7.mp3"}}));
    std::thread reader([&] {
        while (!done) {
            for (const auto& record : f.controller->processingBin())
                EXPECT_EQ(record["TrackID"], record["Filename"]);
            f.controller->runTracks();
            f.controller->_getAlbumId(*probe);
            ++reads;
        }
    });
    for (int i = 0; i < 60; ++i) {
        f.run->deliver(scored(kvtest::makeAlbum("Artist " + std::to_string(i), "Album",
                                                {{1, files[static_cast<size_t>(i)]}})));
        f.controller->timerCallback();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    f.run->running = false;
    f.runToEnd();
    done = true;
    reader.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(f.controller->m_MatchedAlbumList.size(), 60);
    EXPECT_TRUE(f.controller->processingBin().empty());
    EXPECT_EQ(f.controller->_getAlbumId(*probe), "8");
}

}  // namespace
