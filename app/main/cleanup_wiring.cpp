#include "app/main/cleanup_wiring.h"

#include "app/browser/drop_filter.h"
#include "app/json/json_value.h"
#include "app/net/service_client_adapter.h"
#include "app/shell/kivoro_app.h"
#include "app/window/page_bridge.h"
#include "engine/cleanup_run/cleanup_controller.h"
#include "library/player/kivoro_client_player.h"
#include "utl/log/syslog.h"

namespace kvapp {

namespace {

// The main page's bridge, reached under its publication lock: a send after
// the page has gone is dropped, never sent through a freed bridge.
class MainPageCleanupPage final : public kvclean::CleanupPage {
public:
    bool sendMessage(const juce::String& message, const juce::String& payload) override {
        bool sent = false;
        withMainPageBridge([&](PageBridge& bridge) {
            sent = bridge.sendMessage(message.toStdString(), payload.toStdString());
        });
        return sent;
    }
    bool sendJSONMessage(const juce::String& message, const JSONValue& payload) override {
        bool sent = false;
        const std::string json = payload.toString().toStdString();
        withMainPageBridge([&](PageBridge& bridge) {
            sent = bridge.sendJSONMessage(message.toStdString(), json);
        });
        return sent;
    }
    bool sendEvent(const juce::String& message) override { return sendMessage(message, {}); }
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
};

class AppCleanupServices final : public kvclean::CleanupServices {
public:
    explicit AppCleanupServices(CKivoroApp& app) : app_(app) {}

    SQLiteDB* getDatabase() override { return app_.getDatabase(); }
    int getCurrentPage() override { return app_.getCurrentPage(); }
    void setCurrentPage(int code) override { app_.setCurrentPage(code); }
    bool getBoolPreference(const juce::String& key) override {
        return app_.getBoolPreference(key.toStdString());
    }
    juce::String getPreferredLang() override {
        return juce::String::fromUTF8(app_.getPreferredLang().c_str());
    }
    kvclean::ClientIdResult getGNClientIdTag(juce::String& clientId,
                                             juce::String& clientTag) override {
        const std::shared_ptr<ServiceClient> client = app_.getServiceClient();
        if (!client) return kvclean::ClientIdResult::noServiceClient;
        auto* real = dynamic_cast<kvnet::ServiceClientAdapter*>(client.get());
        std::string id, tag;
        if (!real || !real->client().getGNClientIdTag(id, tag))
            return kvclean::ClientIdResult::unavailable;
        clientId = juce::String::fromUTF8(id.c_str());
        clientTag = juce::String::fromUTF8(tag.c_str());
        return kvclean::ClientIdResult::ok;
    }
    kvclean::PlaylistResult addToPlaylist(kvclean::PlaylistKind kind, const juce::String& name,
                                          const juce::StringArray& files) override {
        CKivoroClientPlayer* player = app_.GetConnectedPlayer();
        if (!player) return kvclean::PlaylistResult::noPlayer;
        const bool added = kind == kvclean::PlaylistKind::dirty
                               ? player->AddToDirtyPlaylist(name, files)
                               : player->AddToNotFoundPlaylist(name, files);
        app_.releasePlayer(player);
        return added ? kvclean::PlaylistResult::ok : kvclean::PlaylistResult::failed;
    }
    std::unique_ptr<kvclean::LibraryAnalyzer> createAnalyzer(const juce::String&) override {
        return nullptr;  // the library analyzer is not part of this build yet
    }
    std::unique_ptr<kvclean::ApplyQueue> createApplyQueue() override {
        return nullptr;  // the apply and undo worker is not part of this build yet
    }

private:
    CKivoroApp& app_;
};

class CleanupUIController final : public I_KivoroUIController {
public:
    explicit CleanupUIController(CKivoroApp& app) : services_(app), controller_(services_, page_) {}

    void ApplicationNotify(int code) override {
        // 288: files dropped on the browser host; the host's filter keeps
        // the list of the ones it accepted.
        if (code != 288) {
            controller_.ApplicationNotify(code);
            return;
        }
        juce::StringArray files;
        for (const auto& path : kvbrowser::getAcceptedDropFiles())
            files.add(juce::String::fromUTF8(path.c_str()));
        controller_.onFilesDropped(files, 0, 0);
    }
    std::string getControllerName() const override {
        return kvclean::KivoroCleanupController::getControllerName();
    }

private:
    AppCleanupServices services_;
    MainPageCleanupPage page_;
    kvclean::KivoroCleanupController controller_;  // last: goes first
};

}  // namespace

std::unique_ptr<I_KivoroUIController> makeCleanupController(CKivoroApp& app) {
    return std::make_unique<CleanupUIController>(app);
}

}  // namespace kvapp
