// The "Clean Up" controller as the program wires it: over the application
// object's services and the process-wide main-page bridge.
#include "app/main/cleanup_wiring.h"

#include <gtest/gtest.h>

#include "app/main/database_wiring.h"
#include "app/window/page_bridge.h"
#include "engine/cleanup/kivoro_controller_music_id.h"
#include "engine/cleanup/music_id_apply_worker.h"
#include "library/db/database_lock.h"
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
        ASSERT_NO_THROW(app->initialise({"KivoroApp"}));
        kvapp::setMainPageBridge(&bridge);
        controller = kvapp::makeCleanupController(*app);
    }
    void TearDown() override {
        controller.reset();
        kvapp::setMainPageBridge(nullptr);
    }

    kvapp::SqliteDatabaseAccess sqlite;
    kvtest::FakeBridge bridge{journal};
    std::unique_ptr<I_KivoroUIController> controller;

    int sentCount(const std::string& prefix) {
        std::lock_guard<std::mutex> hold(journal.mutex);
        int n = 0;
        for (const std::string& e : journal.events) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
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

TEST_F(CleanupWiring, NavigationAndRestoreUseTheApplicationsPage) {
    controller->ApplicationNotify(306);
    EXPECT_EQ(app->getCurrentPage(), 306);
    {
        // Holding the database keeps the restore at its first step.
        const kv::db::DatabaseLockGuard hold(kv::db::databaseLock());
        controller->ApplicationNotify(528);
        EXPECT_EQ(app->getCurrentPage(), 528);
        controller->ApplicationNotify(305);
        EXPECT_EQ(app->getCurrentPage(), 528);
    }
    // The restore ends and shows the page asked for meanwhile.
    EXPECT_TRUE(eventually([&] { return app->getCurrentPage() == 305; }));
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

}  // namespace
