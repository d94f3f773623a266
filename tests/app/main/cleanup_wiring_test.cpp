// The "Clean Up" controller as the program wires it: over the application
// object's services and the process-wide main-page bridge.
#include "app/main/cleanup_wiring.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/browser/drop_filter.h"
#include "app/main/database_wiring.h"
#include "app/window/page_bridge.h"
#include "engine/cleanup/kivoro_controller_music_id.h"
#include "engine/cleanup/music_id_apply_worker.h"
#include "library/db/database_lock.h"
#include "library/db/sqlite_db.h"
#include "tests/app/shell/app_fixture.h"
#include "tests/app/window/window_fakes.h"

namespace {

class CleanupWiring : public kvtest::AppFixture {
protected:
    void SetUp() override {
        withService = false;
        // The application with the real track database.
        kvapp::Collaborators c = collaborators();
        c.database = &sqlite;
        app = std::make_unique<CKivoroApp>(c);
        started = true;
        ASSERT_NO_THROW(app->initialise(arguments));
        kvapp::setMainPageBridge(&bridge);
        controller = kvapp::makeCleanupController(*app);
    }
    void TearDown() override {
        controller.reset();
        kvapp::setMainPageBridge(nullptr);
        // The database goes with the application, before this fixture's
        // database access does.
        if (app && started && !shutDown) shutdown();
    }

    std::vector<std::string> arguments{"KivoroApp"};
    kvapp::SqliteDatabaseAccess sqlite;
    kvtest::FakeBridge bridge{journal};
    std::unique_ptr<I_KivoroUIController> controller;

    int sentCount(const std::string& prefix) {
        std::lock_guard<std::mutex> hold(journal.mutex);
        int n = 0;
        for (const std::string& e : journal.events) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    std::string sentText(const std::string& prefix) {
        std::lock_guard<std::mutex> hold(journal.mutex);
        std::string all;
        for (const std::string& e : journal.events)
            if (e.rfind(prefix, 0) == 0) all += e + "\n";
        return all;
    }
};

TEST_F(CleanupWiring, StartWithoutServiceClientTellsThePage) {
    EXPECT_EQ(controller->getControllerName(), "Clean Up");
    bridge.queue.push_back({"onStartClean", ""});
    controller->ApplicationNotify(257);
    EXPECT_TRUE(bridge.queue.empty());
    EXPECT_TRUE(journal.has("pop onStartClean"));
    EXPECT_TRUE(journal.has("send noServerConnection "));
}

TEST_F(CleanupWiring, TakesOnlyItsOwnPageEvents) {
    for (int code : {257, 258, 261, 262, 263, 264, 353})
        EXPECT_TRUE(controller->takesPageEvent(code)) << code;
    // The album-art controller's, and the analyzer's reports, which have no
    // page message.
    for (int code : {401, 354, 355, 375, 528})
        EXPECT_FALSE(controller->takesPageEvent(code)) << code;
}

TEST_F(CleanupWiring, ApplyAndUndoReachTheWorker) {
    auto* cleanup = dynamic_cast<KivoroControllerMusicID*>(controller.get());
    ASSERT_NE(cleanup, nullptr);
    const std::string request = "{\"tracks\": [{\"trackId\": \"/m/a.mp3\", \"albumId\": \"1\"}]}";
    for (const auto& [name, code] :
         {std::pair<const char*, int>{"onApply", 262}, {"onUndo", 264}}) {
        SCOPED_TRACE(name);
        bridge.queue.push_back({name, request});
        controller->ApplicationNotify(code);
        EXPECT_TRUE(bridge.queue.empty());
        EXPECT_TRUE(journal.has(std::string("pop ") + name));
        EXPECT_TRUE(eventually([&] { return !cleanup->m_ApplyWorker->isBusy(); }));
    }
    // No player is connected: nothing is reported as saved.
    EXPECT_EQ(sentCount("send tracksSaved "), 0);
}

// Started through to its main window, which opens the track database.
class CleanupWiringStarted : public CleanupWiring {
protected:
    void SetUp() override {
        home.installPlayer();
        arguments = {"KivoroApp", "--no-update", "--no-itunes"};
        CleanupWiring::SetUp();
    }
};

// The restore reads the track database, which a started program has open:
// holding the database keeps the restore at its first step for as long as
// the test needs (without a database the restore ends at once).
TEST_F(CleanupWiringStarted, NavigationAndRestoreUseTheApplicationsPage) {
    ASSERT_NE(app->getDatabase(), nullptr) << home.log();
    auto* cleanup = dynamic_cast<KivoroControllerMusicID*>(controller.get());
    ASSERT_NE(cleanup, nullptr);
    controller->ApplicationNotify(306);
    EXPECT_EQ(app->getCurrentPage(), 306);
    {
        const kv::db::DatabaseLockGuard hold(kv::db::databaseLock());
        controller->ApplicationNotify(528);
        EXPECT_EQ(app->getCurrentPage(), 528);
        controller->ApplicationNotify(305);
        EXPECT_EQ(app->getCurrentPage(), 528);
        EXPECT_TRUE(cleanup->isRestoreRunning());
    }
    // The restore ends and shows the page asked for meanwhile.
    ASSERT_TRUE(eventually([&] { return !cleanup->isRestoreRunning(); }, 60000));
    EXPECT_EQ(app->getCurrentPage(), 305);
}

TEST_F(CleanupWiringStarted, AFolderDropTakesTheMusicAndLeavesTheFilesBesideIt) {
    // The window's filter as the browser host loads it, and a folder as a
    // ripper leaves it: music the player knows, a cover, a cue sheet, a rip
    // log and an info file.
    kvbrowser::DropFilter& filter = kvbrowser::DropFilter::instance();
    filter.resetForTesting();
    filter.loadAllowedExtensions("");
    SQLiteDB* db = app->getDatabase();
    ASSERT_NE(db, nullptr) << home.log();
    const std::string folder = home.file("Music/Album");
    std::filesystem::create_directories(folder + "/CD2");
    std::vector<std::string> music;
    for (const char* name : {"01 Intro.mp3", "CD2/02 Theme.m4a"}) {
        const std::string path = folder + "/" + name;
        ASSERT_TRUE(kvtest::writeFile(path, "audio"));
        SQLiteDB::Record record;
        record.set("state", "0");
        record.set("TrackTitle", name);
        ASSERT_EQ(db->writeTrackInfo(juce::String::fromUTF8(path.c_str()), record),
                  SQLiteDB::kDone);
        music.push_back(path);
    }
    for (const char* name : {"folder.jpg", "Album.cue", "Album.log", "info.nfo", "CD2/back.png"})
        ASSERT_TRUE(kvtest::writeFile(folder + "/" + name, "not music"));

    controller->ApplicationNotify(306);
    ASSERT_TRUE(filter.accept({folder}));
    controller->ApplicationNotify(288);
    auto* cleanup = dynamic_cast<KivoroControllerMusicID*>(controller.get());
    ASSERT_NE(cleanup, nullptr);
    ASSERT_TRUE(cleanup->waitForThreadToExit(20000));

    EXPECT_EQ(sentCount("send tracksNotInItunes "), 0) << sentText("send tracksNotInItunes ");
    ASSERT_EQ(sentCount("send add "), 1);
    const std::string added = sentText("send add ");
    for (const std::string& path : music) EXPECT_NE(added.find(path), std::string::npos) << path;
    for (const char* other : {"folder.jpg", ".cue", ".log", ".nfo", "back.png"})
        EXPECT_EQ(added.find(other), std::string::npos) << other;
    filter.resetForTesting();
}

}  // namespace
