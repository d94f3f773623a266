// The player behind the program's seam: the stand-in player's server that
// the program installs over the player's library folder, the application's
// connected-player service with its three tries, and the page bridge's
// player connection, which gives the player back when it goes.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "app/main/bridge_wiring.h"
#include "app/main/player_wiring.h"
#include "app/shell/kivoro_app.h"
#include "library/player/client_player_itunes_win.h"
#include "platform/player/com_runtime.h"
#include "platform/player/stand_in_player.h"
#include "platform/win/registry.h"
#include "tests/app/main/no_host.h"
#include "tests/support/temp_home.h"
#include "utl/log/syslog.h"

namespace {

namespace fs = std::filesystem;

// Fixture: each test gets a temporary home whose common application-data folder is registered
// under Common AppData, a JUCE GUI runtime, a host that fails the test on any exit, and slots for
// the player access and the application that startApp fills.
class PlayerWiring : public ::testing::Test {
protected:
    PlayerWiring() {
        // The folder must exist and be registered before anything writes the log, because logCount
        // reads Kivoro.log under this same folder.
        fs::create_directories(home.commonAppData());
        win::registry_set_string(
            win::HKEY_LOCAL_MACHINE,
            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
            "Common AppData", home.commonAppData());
        utl::closelog();  // the writer opens this home's log on the next line
        // Cleared so that a value from the environment or an earlier test cannot choose the
        // library folder.
        unsetenv("KV_PLAYER_DIR");
    }
    // The application is reset before the player server is uninstalled. The cached player version
    // is then cleared, so the next test finds no installed server and no cached version.
    ~PlayerWiring() override {
        app.reset();
        kvapp::uninstallPlayerServer();
        CClientPlayerITunesWin::resetVersionCache();
        unsetenv("KV_PLAYER_DIR");
        utl::closelog();
    }

    // A player library folder with one track in its library file.
    std::string makeLibrary(const std::string& name) {
        const std::string folder = home.file(name);
        fs::create_directories(folder);
        auto player = kv::player::StandInPlayer::open(folder);
        kv::player::NewTrack track;
        track.location = folder + "/Music/one.wav";
        track.name = "One";
        track.artist = "The Band";
        player->addTrack(track);
        return folder;
    }

    // The access object lives in the fixture because Collaborators receives only raw pointers to
    // it and to the host. A second call replaces both the access and the application.
    CKivoroApp& startApp(const kvapp::PlayerServerStatus& status) {
        access = std::make_unique<kvapp::ClientPlayerAccess>(status);
        kvapp::Collaborators c;
        c.host = &host;
        c.player = access.get();
        app = std::make_unique<CKivoroApp>(std::move(c));
        return *app;
    }

    // Rereads the whole log on each call and counts matching lines, so a count covers everything
    // the test has logged so far.
    int logCount(const std::string& text) const {
        std::istringstream in(
            kvtest::readFile(home.commonAppData() + "/KivoroWorks/Kivoro.log"));
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }

    // Members are destroyed in reverse order. The application therefore goes before the access and
    // host it points to, and the temporary home goes last.
    kvtest::TempHome home;
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    kvtest::NoHost host;
    std::unique_ptr<kvapp::ClientPlayerAccess> access;
    std::unique_ptr<CKivoroApp> app;
};

// The default folder is HOME plus "/My Music/iTunes". A KV_PLAYER_DIR with a non-empty value
// replaces it.
TEST_F(PlayerWiring, TheLibraryFolderComesFromKvPlayerDirElseMyMusicInTheDocuments) {
    const char* homeDir = std::getenv("HOME");
    ASSERT_NE(homeDir, nullptr);
    EXPECT_EQ(kvapp::playerLibraryFolder(), std::string(homeDir) + "/My Music/iTunes");
    setenv("KV_PLAYER_DIR", home.file("elsewhere").c_str(), 1);
    EXPECT_EQ(kvapp::playerLibraryFolder(), home.file("elsewhere"));
    setenv("KV_PLAYER_DIR", "", 1);  // set but empty: the usual folder
    EXPECT_EQ(kvapp::playerLibraryFolder(), std::string(homeDir) + "/My Music/iTunes");
}

// Traces the whole path. The server is installed over a real library, and the player is reached
// only after the hello. COM is initialised on this thread only while a player is held, and no
// retry is logged.
TEST_F(PlayerWiring, AnAnnouncedPlayerIsReachedThroughTheInstalledServerAndGivenBack) {
    const std::string folder = makeLibrary("player");
    setenv("KV_PLAYER_DIR", folder.c_str(), 1);
    const kvapp::PlayerServerStatus status = kvapp::installPlayerServer();
    ASSERT_TRUE(status.installed) << status.error;
    EXPECT_EQ(status.folder, folder);

    CKivoroApp& application = startApp(status);
    kvapp::AppBridgeServices services(application);
    // Before the plug-in announces the player there is no connection at all.
    EXPECT_EQ(services.connectPlayer(), nullptr);
    // No connection was made, so asking for one did not leave COM initialised on this thread.
    EXPECT_FALSE(kv::player::isComInitializedOnThisThread());

    application.handlePlayerHello("iTunes");
    std::unique_ptr<I_BridgePlayer> player = services.connectPlayer();
    ASSERT_NE(player, nullptr);
    // Holding the connected player is what keeps COM initialised on the calling thread.
    EXPECT_TRUE(kv::player::isComInitializedOnThisThread());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_TRUE(player->PlayFile(juce::String::fromUTF8((folder + "/Music/one.wav").c_str())));
    EXPECT_TRUE(player->isPlaying());
    juce::StringPairArray record;
    ASSERT_TRUE(player->GetCurrentMediaInfo(record));
    EXPECT_EQ(record["TrackTitle"], "One");
    EXPECT_EQ(record["TrackArtist"], "The Band");
    player.reset();  // the player goes back on this thread
    EXPECT_FALSE(kv::player::isComInitializedOnThisThread());
    // The first try succeeded, so nothing was retried.
    EXPECT_EQ(logCount("retrying iTunes' COM connection"), 0);

    // The application's own service, as the window and the shell use it.
    CKivoroClientPlayer* raw = application.GetConnectedPlayer();
    // GetConnectedPlayer hands out a raw pointer that must go back through releasePlayer. The
    // check after the release shows that COM is given back then.
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->GetLibraryXMLPath().toStdString(), folder + "/iTunes Music Library.xml");
    application.releasePlayer(raw);
    EXPECT_FALSE(kv::player::isComInitializedOnThisThread());

    // After the goodbye, connectPlayer returns null again, as it did before the hello.
    application.handlePlayerGoodbye("iTunes");
    EXPECT_EQ(services.connectPlayer(), nullptr);
}

// A missing folder fails the install, but the status still names the folder. Every try after the
// hello fails, and three retries are logged before connectPlayer gives null.
TEST_F(PlayerWiring, WithoutTheLibraryFolderThereIsNoPlayerAfterThreeTries) {
    setenv("KV_PLAYER_DIR", home.file("missing").c_str(), 1);
    const kvapp::PlayerServerStatus status = kvapp::installPlayerServer();
    EXPECT_FALSE(status.installed);
    EXPECT_EQ(status.folder, home.file("missing"));

    CKivoroApp& application = startApp(status);
    kvapp::AppBridgeServices services(application);
    application.handlePlayerHello("iTunes");
    EXPECT_EQ(services.connectPlayer(), nullptr);
    // Exactly three retries are logged for the one connectPlayer call.
    EXPECT_EQ(logCount("retrying iTunes' COM connection"), 3);
    // Why, once, however often the program asks.
    EXPECT_EQ(services.connectPlayer(), nullptr);
    EXPECT_EQ(logCount("ClientPlayerAccess::create: the player is not available "
                       "(no player library folder at \"" + home.file("missing") + "\")"),
              1);
    EXPECT_FALSE(kv::player::isComInitializedOnThisThread());
}

// The server is installed by hand with a status built to match, bypassing installPlayerServer.
// This lets the test make CoCreateInstance fail on the first two tries.
TEST_F(PlayerWiring, APlayerThatRefusesTwiceIsReachedOnTheThirdTry) {
    const std::string folder = makeLibrary("player");
    std::string error;
    auto server = kv::player::StandInPlayer::open(folder, &error);
    ASSERT_NE(server, nullptr) << error;
    server->failOnce("CoCreateInstance");
    server->failOnce("CoCreateInstance");
    // Installed directly, this shared server is the one the application's tries reach.
    kv::player::installComServer(server);
    kvapp::PlayerServerStatus status;
    status.installed = true;
    status.folder = folder;

    CKivoroApp& application = startApp(status);
    kvapp::AppBridgeServices services(application);
    application.handlePlayerHello("iTunes");
    std::unique_ptr<I_BridgePlayer> player = services.connectPlayer();
    EXPECT_NE(player, nullptr);
    // Two refusals produce two retries. The third try succeeds.
    EXPECT_EQ(logCount("retrying iTunes' COM connection"), 2);
    player.reset();
    EXPECT_EQ(server->liveObjects(), 0);
}

}  // namespace
