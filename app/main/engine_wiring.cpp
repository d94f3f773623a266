/*
 * Gives the engine's controllers an EngineHost that forwards to the application object, the
 * process-wide track index, the main page's bridge and the HTTP download helper.
 * makeEngineControllers captures one shared host in its factory. The album-art and
 * library-analysis controllers it makes therefore share that host, which lives as long as the
 * factory or any copy of it. Page sends and pops return false when no main page bridge is
 * published.
 */
#include "app/main/engine_wiring.h"

#include <memory>
#include <mutex>

#include "app/bridge/kivoro_xpcom_method_call.h"
#include "app/json/json_value.h"
#include "app/shell/kivoro_app.h"
#include "app/utils/kivoro_utils.h"
#include "app/window/page_bridge.h"
#include "engine/album_art/kivoro_controller_album_art.h"
#include "engine/analysis/library_analysis_controller.h"
#include "engine/host/engine_host.h"
#include "library/itunes_xml/itunes_tracks.h"

namespace kvapp {
namespace {

// The engine's services over the application object, the main page's
// bridge and the process-wide track index. Any thread; each service guards
// its own state.
class AppEngineHost final : public EngineHost {
public:
    explicit AppEngineHost(CKivoroApp& app) : app_(app) {}

    // The library-file search is an optional collaborator; without one this returns an empty
    // string instead of calling an empty function.
    juce::String findLibraryFile() override {
        const auto& find = app_.collaborators().findLibraryFile;
        return find ? juce::String::fromUTF8(find().c_str()) : juce::String();
    }
    CKivoroClientPlayer* GetConnectedPlayer() override { return app_.GetConnectedPlayer(); }
    void notifyApplication(int code) override { app_.notifyApplication(code); }
    bool isShuttingDown() override { return app_.isShuttingDown(); }
    int getTrackOrder(const juce::String& path) override {
        return ItunesTracks::getInstance().getTrackOrder(path);
    }
    SQLiteDB* getDatabase() override { return app_.getDatabase(); }
    bool getBoolPreference(const juce::String& key) override {
        return app_.getBoolPreference(key.toStdString());
    }
    AlbumArtRequestList& albumArtRequests() override { return app_.albumArtRequests(); }
    PersistentId getPersistentId(const juce::String& path) override {
        return ItunesTracks::getInstance().getPersistentId(path);
    }
    // The return value reports only whether a bridge was reached; the bridge's own send result is
    // not passed back.
    bool sendPageEvent(const juce::String& message) override {
        return withMainPageBridge(
            [&](PageBridge& bridge) { bridge.sendMessage(message.toStdString(), ""); });
    }
    bool sendPageJSON(const juce::String& message, const JSONValue& value) override {
        const std::string json = value.toString().toStdString();
        return withMainPageBridge(
            [&](PageBridge& bridge) { bridge.sendJSONMessage(message.toStdString(), json); });
    }
    // Whenever a bridge exists, message and payload are overwritten, becoming empty when nothing
    // was popped. The sizes are passed explicitly, so embedded zero bytes survive the conversion.
    bool popPageMessage(juce::String& message, juce::String& payload) override {
        bool popped = false;
        withMainPageBridge([&](PageBridge& bridge) {
            std::string m, p, channel;
            popped = bridge.popMessage(&m, &p, &channel);
            message = juce::String::fromUTF8(m.data(), static_cast<int>(m.size()));
            payload = juce::String::fromUTF8(p.data(), static_cast<int>(p.size()));
        });
        return popped;
    }
    void answerAlbumsMissingCoverArt(const JSONValue& albums) override {
        KivoroXpcomMethodCall::sendAlbumsMissingCoverArtResponse(albums);
    }
    // A null accept lets every downloaded file through; otherwise accept decides on the file the
    // helper names. pathOut is set from whatever path the helper wrote, on failure as well.
    bool downloadCover(const juce::String& address, const juce::String& fileName,
                       const std::function<bool(const juce::File&)>& accept,
                       juce::String& pathOut) override {
        std::string path;
        const bool ok = KivoroUtils::getHttpFile(
            address.toStdString(), fileName.toStdString(), path,
            [&accept](const std::string& file) {
                return !accept || accept(juce::File(juce::String::fromUTF8(file.c_str())));
            });
        pathOut = juce::String::fromUTF8(path.c_str());
        return ok;
    }

private:
    CKivoroApp& app_;
};

}  // namespace

std::shared_ptr<EngineHost> makeAppEngineHost(CKivoroApp& app) {
    return std::make_shared<AppEngineHost>(app);
}

ControllerFactory makeEngineControllers(CKivoroApp& app) {
    // The host outlives the controllers: the window deletes its controllers
    // before the parts that hold this factory.
    std::shared_ptr<EngineHost> host = makeAppEngineHost(app);
    // The factory ignores its parent argument and makes a fresh pair of controllers on each call,
    // both on the captured host.
    return [host](CKivoroParent&) {
        std::vector<std::unique_ptr<I_KivoroUIController>> controllers;
        controllers.push_back(std::make_unique<KivoroControllerAlbumArt>(*host));
        controllers.push_back(std::make_unique<LibraryAnalysisController>(*host));
        return controllers;
    };
}

}  // namespace kvapp
