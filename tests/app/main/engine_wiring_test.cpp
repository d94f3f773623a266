// The engine's controllers on the application's own services: the stand-in
// player behind the application's seam, the track database, the main page's
// bridge, the pending "getAlbumsMissingCoverArt" call and the real cover
// downloader against the stand-in web service. The page's calls are answered
// end to end; only the main window's routing of codes to the controllers is
// done here by hand, and the test opens the database that start-up would.
#include "app/main/engine_wiring.h"
#include "app/main/library_wiring.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <deque>
#include <filesystem>
#include <mutex>

#include "app/bridge/bridge_services.h"
#include "app/bridge/kivoro_xpcom_method_call.h"
#include "app/json/json_object.h"
#include "app/main/database_wiring.h"
#include "app/main/player_wiring.h"
#include "app/shell/kivoro_app.h"
#include "app/window/page_bridge.h"
#include "engine/album_art/kivoro_controller_album_art.h"
#include "engine/analysis/library_analysis_controller.h"
#include "engine/host/engine_host.h"
#include "library/db/sqlite_db.h"
#include "library/importer/itunes_importer.h"
#include "library/player/client_player_itunes_win.h"
#include "platform/player/stand_in_player.h"
#include "platform/service/stand_in_service.h"
#include "platform/win/registry.h"
#include "tests/app/main/no_host.h"
#include "tests/support/temp_home.h"
#include "utl/log/syslog.h"

namespace {

namespace fs = std::filesystem;

// The main page's bridge as page script sees it.
class PageQueues final : public kvapp::PageBridge {
public:
    // Every outgoing message is recorded with its payload under the lock, and the send always
    // reports success, so a controller never takes the failed-send path here; payloadsOf reads
    // this record later.
    bool sendMessage(const std::string& message, const std::string& payload) override {
        std::lock_guard<std::mutex> guard(lock);
        sent.emplace_back(message, payload);
        return true;
    }
    // JSON messages go into the same record as plain ones, so payloadsOf finds both kinds by
    // message name alone.
    bool sendJSONMessage(const std::string& message, const std::string& json) override {
        return sendMessage(message, json);
    }
    // Returns false when nothing is queued, which ends a controller's polling; otherwise hands out
    // the oldest message first, always on the "PipeKivoro" channel.
    bool popMessage(std::string* message, std::string* payload, std::string* channel) override {
        std::lock_guard<std::mutex> guard(lock);
        if (inbox.empty()) return false;
        *message = inbox.front().first;
        *payload = inbox.front().second;
        *channel = "PipeKivoro";
        // The front entry is removed only after it is copied out, so each queued message is
        // delivered exactly once.
        inbox.pop_front();
        return true;
    }
    // Queues a message as though page script had sent it; it sits in the inbox until a controller,
    // notified of its code, pops it.
    void fromPage(const std::string& message, const std::string& payload) {
        std::lock_guard<std::mutex> guard(lock);
        inbox.emplace_back(message, payload);
    }
    // Copies are taken under the lock because controller worker threads may still be sending while
    // the test reads.
    std::vector<std::string> payloadsOf(const std::string& message) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out;
        for (const auto& [m, p] : sent)
            if (m == message) out.push_back(p);
        return out;
    }
    std::mutex lock;
    std::deque<std::pair<std::string, std::string>> inbox;
    std::vector<std::pair<std::string, std::string>> sent;
};

// What the page bridge asks of the application: the method responses are
// kept, and a library import runs at once on this thread.
class Services final : public I_BridgeServices {
public:
    // Most of these answer with nothing; only the library import and the method responses matter
    // to this test.
    void notifyApplication(int) override {}
    void handleMethodCall(const juce::String&, const juce::String&, const JSONObject&) override {}
    bool getBoolPreference(const juce::String&) override { return false; }
    juce::String getStringPreference(const juce::String&) override { return {}; }
    void setPreferencesFromPage(const JSONObject&) override {}
    juce::String getUserSetting(const juce::String&) override { return {}; }
    juce::String getVersionLabel() override { return {}; }
    juce::String getBuildStamp() override { return {}; }
    juce::File getUserAppDataFolder() override { return {}; }
    bool isMiniPlayerMode() override { return false; }
    std::unique_ptr<I_BridgePlayer> connectPlayer() override { return nullptr; }
    // The import runs synchronously on the calling thread, so it has finished before the page's
    // method call returns; importNow must be set first, since calling an empty std::function
    // throws std::bad_function_call.
    void startLibraryImport() override { importNow(); }
    // Responses are kept as JSON text so the test can search them for substrings.
    void sendMethodResponse(const JSONObject& result) override {
        responses.push_back(result.toString().toStdString());
    }
    void setMiniPlayerMode() override {}
    std::function<void()> importNow;
    std::vector<std::string> responses;
};

// The application's engine services, with the codes routed to the
// controllers the way the main window routes them.
class Routed final : public EngineHost, public ImporterHost {
public:
    // Everything is forwarded to the application's own engine host except code routing, the
    // database and the import times.
    Routed(CKivoroApp& app, std::shared_ptr<EngineHost> inner) : app_(app), in_(std::move(inner)) {}
    juce::String findLibraryFile() override { return in_->findLibraryFile(); }
    CKivoroClientPlayer* GetConnectedPlayer() override { return in_->GetConnectedPlayer(); }
    // The code is recorded before it is passed on, and each controller gets it in list order; a
    // code one controller raises while handling another therefore reaches every controller, the
    // raiser included, and lands in codes in the order raised.
    void notifyApplication(int code) override {
        codes.push_back(code);
        for (I_KivoroUIController* c : controllers) c->ApplicationNotify(code);
    }
    bool isShuttingDown() override { return in_->isShuttingDown(); }
    int getTrackOrder(const juce::String& path) override { return in_->getTrackOrder(path); }
    // The application opens its database only once start-up has made its
    // window; here the test's own file stands in for it.
    SQLiteDB* getDatabase() override { return db.get(); }
    bool getBoolPreference(const juce::String& key) override { return in_->getBoolPreference(key); }
    AlbumArtRequestList& albumArtRequests() override { return in_->albumArtRequests(); }
    PersistentId getPersistentId(const juce::String& path) override {
        return in_->getPersistentId(path);
    }
    bool sendPageEvent(const juce::String& message) override { return in_->sendPageEvent(message); }
    bool sendPageJSON(const juce::String& message, const JSONValue& value) override {
        return in_->sendPageJSON(message, value);
    }
    bool popPageMessage(juce::String& message, juce::String& payload) override {
        return in_->popPageMessage(message, payload);
    }
    void answerAlbumsMissingCoverArt(const JSONValue& albums) override {
        in_->answerAlbumsMissingCoverArt(albums);
    }
    bool downloadCover(const juce::String& address, const juce::String& fileName,
                       const std::function<bool(const juce::File&)>& accept,
                       juce::String& pathOut) override {
        return in_->downloadCover(address, fileName, accept, pathOut);
    }
    // ImporterHost
    std::int64_t getLastImportTime() override { return app_.getLastImportTime(); }
    void setLastImportTime(std::int64_t ms) override { app_.setLastImportTime(ms); }

    // Not owned: the test's unique_ptrs own the controllers and reset them before this host goes
    // out of scope.
    std::vector<I_KivoroUIController*> controllers;
    std::vector<int> codes;
    // Set by the test before any controller is made, so every controller sees the same open
    // database.
    std::unique_ptr<SQLiteDB> db;

private:
    CKivoroApp& app_;
    std::shared_ptr<EngineHost> in_;
};

// Encodes a blank 8 by 8 RGB image as JPEG and returns the raw bytes, which the service then
// serves as a cover.
std::string jpegBytes() {
    juce::Image image(juce::Image::RGB, 8, 8, true);
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream(image, out);
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

TEST(EngineWiring, ThePagesAnalysisAndCoverRepairRunOnTheApplicationsServices) {
    kvtest::TempHome home;
    fs::create_directories(home.commonAppData());
    // Pointing Common AppData at the temporary home keeps the program's log inside it; the cover
    // check reads that log when it fails.
    win::registry_set_string(
        win::HKEY_LOCAL_MACHINE,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Common AppData",
        home.commonAppData());
    utl::closelog();
    utl::setlogmask(0xFF);
    // Sets up the JUCE message manager that the analysis wait pumps and that the image code needs.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    // The user's player: one album without art.
    const std::string folder = home.file("player");
    fs::create_directories(folder);
    std::vector<std::string> files;
    {
        auto player = kv::player::StandInPlayer::open(folder);
        // Two tracks of one album, with real files on disk, so the album has two tracks to take
        // its cover.
        for (int i = 1; i <= 2; ++i) {
            kv::player::NewTrack track;
            track.location = folder + "/Music/" + std::to_string(i) + ".mp3";
            fs::create_directories(folder + "/Music");
            kvtest::writeFile(track.location, "audio");
            track.name = "So What " + std::to_string(i);
            track.artist = "Miles Davis";
            track.album = "Kind of Blue";
            track.trackNumber = i;
            player->addTrack(track);
            files.push_back(track.location);
        }
    }
    // The variable is set before the server is installed and removed at the end so that later
    // tests do not see it.
    setenv("KV_PLAYER_DIR", folder.c_str(), 1);
    const kvapp::PlayerServerStatus status = kvapp::installPlayerServer();
    ASSERT_TRUE(status.installed) << status.error;

    kvtest::NoHost appHost;
    kvapp::ClientPlayerAccess playerAccess(status);
    kvapp::SqliteDatabaseAccess database;
    kvapp::Collaborators c;
    c.host = &appHost;
    c.player = &playerAccess;
    c.database = &database;
    c.findLibraryFile = [folder] { return folder + "/iTunes Music Library.xml"; };
    auto app = std::make_unique<CKivoroApp>(std::move(c));
    kvapp::installLibraryServices();
    app->handlePlayerHello("iTunes");

    // The service must be running before baseUrl forms the cover's address; setPage makes the JPEG
    // available at that path.
    kvservice::StandInService service{kvservice::StandInService::Options{}};
    std::string error;
    ASSERT_TRUE(service.start(&error)) << error;
    service.setPage("/covers/blue.jpg", "image/jpeg", jpegBytes());

    PageQueues page;
    // The bridge keeps only a pointer to this local, so it is set back to null before the page
    // goes out of scope.
    kvapp::setMainPageBridge(&page);
    Routed host(*app, kvapp::makeAppEngineHost(*app));
    host.db = std::make_unique<SQLiteDB>(juce::String(home.file("data/CleanupDB")));
    auto albumArt = std::make_unique<KivoroControllerAlbumArt>(host);
    auto analysis = std::make_unique<LibraryAnalysisController>(host);
    // List order is delivery order: the album-art controller sees each code before the analysis
    // controller.
    host.controllers = {albumArt.get(), analysis.get()};
    Services services;
    services.importNow = [&] { CKivoroItunesImporter(-1, host).startImport(); };
    setBridgeServices(&services);

    // The page asks for the albums without art: the import runs, the
    // album-art controller answers the pending call and raises 403.
    JSONObject none;
    // The id "41" must come back in the response; the empty object stands for the call's
    // arguments.
    KivoroXpcomMethodCall::handleMethodCall("getAlbumsMissingCoverArt", "41", none);
    ASSERT_EQ(services.responses.size(), 1u);
    EXPECT_NE(services.responses[0].find("\"id\": \"41\""), std::string::npos);
    EXPECT_NE(services.responses[0].find("\"albumId\": \"Kind_of_Blue_Miles_Davis\""),
              std::string::npos)
        << services.responses[0];
    // The whole list is compared, so any extra, missing or reordered code fails the test, not just
    // a missing 403.
    EXPECT_EQ(host.codes, (std::vector<int>{385, 403}));

    // The page picks a cover for it.
    page.fromPage("onApplyCoverArt",
                  "{\"albums\": [{\"albumId\": \"Kind_of_Blue_Miles_Davis\", \"album\": \"Kind of "
                  "Blue\", \"albumArtist\": \"\", \"artist\": \"Miles Davis\", \"coverArt\": \"" +
                      service.baseUrl() + "/covers/blue.jpg\"}]}");
    // Here the test does the main window's routing by hand; the album-art controller pops the
    // queued onApplyCoverArt message.
    host.notifyApplication(401);
    // Polls in 5 ms steps for at most 2000 steps (10 s) while the worker runs or requests wait; a
    // timeout is not checked here, but the next expectation fails.
    for (int i = 0; i < 2000 && (albumArt->isWorkerRunning() || albumArt->queuedRequests()); ++i)
        juce::Thread::sleep(5);
    // One save is expected for each of the album's two tracks; on failure the program's log is
    // printed.
    EXPECT_EQ(page.payloadsOf("tracksArtSaved").size(), 2u)
        << kvtest::readFile(home.commonAppData() + "/KivoroWorks/Kivoro.log");
    for (const std::string& payload : page.payloadsOf("tracksArtSaved"))
        EXPECT_EQ(payload.find("\"error\""), std::string::npos) << payload;

    // The page starts an analysis: both tracks have art now.
    page.fromPage("onStartAnalyzing", "");
    host.notifyApplication(353);
    // This wait runs the JUCE message loop in 5 ms slices, up to 4000 of them (20 s), so whatever
    // the analysis posts to the message thread is delivered.
    for (int i = 0; i < 4000 && analysis->isAnalyzing(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    EXPECT_FALSE(analysis->isAnalyzing());
    const auto analyzing = page.payloadsOf("analyzing");
    ASSERT_FALSE(analyzing.empty());
    // The last report must count both tracks and no missing artwork, which holds only if both
    // cover saves reached the tracks.
    EXPECT_NE(analyzing.back().find("\"numberOfTracksAnalyzed\": 2"), std::string::npos)
        << analyzing.back();
    EXPECT_NE(analyzing.back().find("\"missingArtwork\": 0"), std::string::npos)
        << analyzing.back();
    // Both page messages must have been consumed by their controllers.
    EXPECT_TRUE(page.inbox.empty());

    // Teardown runs in reverse: the page's hooks are unset first, then the controllers are freed
    // before the application they reach through the host, and the player server, its cached
    // version, the environment and the log are put back for later tests.
    setBridgeServices(nullptr);
    kvapp::setMainPageBridge(nullptr);
    albumArt.reset();
    analysis.reset();
    app.reset();
    kvapp::uninstallPlayerServer();
    CClientPlayerITunesWin::resetVersionCache();
    unsetenv("KV_PLAYER_DIR");
    utl::closelog();
}

}  // namespace
