/*
 * Builds the main window's clean-up controller on a host that forwards each of the controller's
 * service calls to the application object, the process-wide track index, the drop filter or the
 * main page's bridge. The host and the controller are joined through a private base class, because
 * the controller is given only a reference to the host. Page messages go through
 * withMainPageBridge, so a send or pop returns false when no bridge is published. Every analyzer
 * the controller creates reads through one engine host: the one the caller passes, or else a fresh
 * application host.
 */
#include "app/main/cleanup_wiring.h"

#include "app/browser/drop_filter.h"
#include "app/json/json_value.h"
#include "app/main/engine_wiring.h"
#include "app/net/service_client_adapter.h"
#include "app/shell/kivoro_app.h"
#include "app/window/page_bridge.h"
#include "engine/cleanup/kivoro_controller_music_id.h"
#include "engine/cleanup/kivoro_library_analyzer.h"
#include "engine/host/engine_host.h"
#include "library/itunes_xml/itunes_tracks.h"
#include "library/player/kivoro_client_player.h"
#include "utl/log/syslog.h"

namespace kvapp {

namespace {

// The clean-up controller's services over the application object, the
// main page's bridge and the process-wide track index. Any thread; each
// service guards its own state.
class AppCleanupHost final : public CleanupHost {
public:
    // A null analyzerHost falls back to a fresh application engine host, so engineHost_ is never
    // null and createAnalyzer can dereference it.
    AppCleanupHost(CKivoroApp& app, std::shared_ptr<EngineHost> analyzerHost)
        : app_(app), engineHost_(analyzerHost ? std::move(analyzerHost) : makeAppEngineHost(app)) {}

    CKivoroClientPlayer* GetConnectedPlayer() override { return app_.GetConnectedPlayer(); }
    SQLiteDB* getDatabase() override { return app_.getDatabase(); }
    bool getBoolPreference(const juce::String& key) override {
        return app_.getBoolPreference(key.toStdString());
    }
    juce::String getPreferredLang() override {
        return juce::String::fromUTF8(app_.getPreferredLang().c_str());
    }
    ItunesTracks& itunesTracks() override { return ItunesTracks::getInstance(); }
    int getCurrentPage() override { return app_.getCurrentPage(); }
    void setCurrentPage(int code) override { app_.setCurrentPage(code); }
    std::int64_t getLastImportTime() override { return app_.getLastImportTime(); }
    ImporterHost& importerHost() override { return app_; }
    // Only the concrete service-client adapter can supply the id and tag. A null client gives
    // noServiceClient. Any other ServiceClient type, or a failed lookup, gives unavailable and
    // leaves both outputs untouched.
    ClientIdResult getGNClientIdTag(juce::String& clientId, juce::String& clientTag) override {
        const std::shared_ptr<ServiceClient> client = app_.getServiceClient();
        if (!client) return ClientIdResult::noServiceClient;
        auto* real = dynamic_cast<kvnet::ServiceClientAdapter*>(client.get());
        std::string id, tag;
        if (!real || !real->client().getGNClientIdTag(id, tag)) return ClientIdResult::unavailable;
        clientId = juce::String::fromUTF8(id.c_str());
        clientTag = juce::String::fromUTF8(tag.c_str());
        return ClientIdResult::ok;
    }
    // The player is borrowed from the application and handed back with releasePlayer on both
    // outcomes. The dirty kind picks the dirty playlist; every other kind picks the not-found one.
    PlaylistResult addToPlaylist(PlaylistKind kind, const juce::String& name,
                                 const juce::StringArray& files) override {
        CKivoroClientPlayer* player = app_.GetConnectedPlayer();
        if (!player) return PlaylistResult::noPlayer;
        const bool added = kind == PlaylistKind::dirty ? player->AddToDirtyPlaylist(name, files)
                                                       : player->AddToNotFoundPlaylist(name, files);
        app_.releasePlayer(player);
        return added ? PlaylistResult::ok : PlaylistResult::failed;
    }
    // Each analyzer is given a reference to the same engine host, the one held by engineHost_.
    std::unique_ptr<LibraryAnalyzer> createAnalyzer(const juce::String& name) override {
        return std::make_unique<KivoroLibraryAnalyzer>(name, *engineHost_);
    }
    // Converts the drop filter's UTF-8 paths into juce strings and keeps their order.
    juce::StringArray acceptedDropFiles() override {
        juce::StringArray files;
        for (const auto& path : kvbrowser::getAcceptedDropFiles())
            files.add(juce::String::fromUTF8(path.c_str()));
        return files;
    }
    bool isAllowedDropFile(const juce::String& path) override {
        return kvbrowser::DropFilter::instance().hasAllowedExtension(path.toStdString());
    }

    // The main page's bridge, reached under its publication lock: a send
    // after the page has gone is dropped, never sent through a freed bridge.
    bool hasBridge() override {
        // The empty visitor makes this report only whether a bridge was published at the moment of
        // the call.
        return withMainPageBridge([](PageBridge&) {});
    }
    // Returns false both when no bridge exists and when the bridge refuses the message. sendEvent
    // is this call with an empty payload.
    bool sendMessage(const juce::String& message, const juce::String& payload) override {
        bool sent = false;
        withMainPageBridge([&](PageBridge& bridge) {
            sent = bridge.sendMessage(message.toStdString(), payload.toStdString());
        });
        return sent;
    }
    bool sendEvent(const juce::String& name) override { return sendMessage(name, {}); }
    // The channel is read and then dropped. message and payload are written only when something
    // was popped, so on false the caller's strings keep their old values.
    bool popMessage(juce::String& message, juce::String& payload) override {
        std::string m, p, channel;
        bool popped = false;
        withMainPageBridge(
            [&](PageBridge& bridge) { popped = bridge.popMessage(&m, &p, &channel); });
        if (popped) {
            message = juce::String::fromUTF8(m.c_str());
            payload = juce::String::fromUTF8(p.c_str());
        }
        return popped;
    }

private:
    CKivoroApp& app_;
    std::shared_ptr<EngineHost> engineHost_;
};

// Holds the host in a base, so that it is made before the controller and
// goes after it.
struct CleanupHostHolder {
    CleanupHostHolder(CKivoroApp& app, std::shared_ptr<EngineHost> analyzerHost)
        : host(app, std::move(analyzerHost)) {}
    AppCleanupHost host;
};

// The private base keeps the host's interface off the controller's public surface.
// CleanupHostHolder must stay listed before KivoroControllerMusicID, since base classes are built
// in listing order and destroyed in reverse.
class AppCleanupController final : private CleanupHostHolder, public KivoroControllerMusicID {
public:
    AppCleanupController(CKivoroApp& app, std::shared_ptr<EngineHost> analyzerHost)
        : CleanupHostHolder(app, std::move(analyzerHost)),
          KivoroControllerMusicID(CleanupHostHolder::host) {}
};

}  // namespace

// The caller owns the returned controller, and the controller owns its host; analyzerHost is
// shared with it, not handed over.
std::unique_ptr<I_KivoroUIController> makeCleanupController(
    CKivoroApp& app, std::shared_ptr<EngineHost> analyzerHost) {
    return std::make_unique<AppCleanupController>(app, std::move(analyzerHost));
}

}  // namespace kvapp
