#include "app/main/wiring.h"

#include "app/main/bridge_wiring.h"
#include "app/main/database_wiring.h"
#include "app/main/engine_wiring.h"
#include "app/pages/browser_engine.h"
#include "app/pages/kivoro_page_main.h"
#include "app/shell/kivoro_app.h"
#include "app/tray/kivoro_tray_icon.h"
#include "app/window/kivoro_parent.h"
#include "library/player/kivoro_client_player.h"
#include "platform/browser/control/browser_control.h"

namespace kvapp {

namespace {

// The player's own library file when a connected player names one, else
// the file in the player's usual folder.
std::string findLibraryFile() {
    CKivoroApp* app = CKivoroApp::getInstance();
    if (CKivoroClientPlayer* player = app ? app->GetConnectedPlayer() : nullptr) {
        const std::string path = player->GetLibraryXMLPath().toStdString();
        app->releasePlayer(player);
        if (!path.empty()) return path;
    }
    return defaultPlayerLibraryFile();
}

}  // namespace

Collaborators makeProgramCollaborators(const PlayerServerStatus& playerStatus) {
    Collaborators c;
    static SqliteDatabaseAccess database;
    c.database = &database;
    static XulBrowserEngine browser;
    c.browser = &browser;
    static ClientPlayerAccess player(playerStatus);
    c.player = &player;
    c.findLibraryFile = findLibraryFile;
    // Pieces that this build does not have yet stay empty; the application
    // logs each one as not available when it needs it.
    c.createMainWindow = [](CKivoroApp& app) -> std::unique_ptr<MainWindow> {
        WindowParts parts;
        parts.buildPreferencesJson = buildPagePreferencesJson;
        parts.createControllers = makeEngineControllers(app);
        parts.createMainPage = [&app](CKivoroParent& window,
                                      const std::string& startAddress) -> std::unique_ptr<MainPage> {
            // The browser control: this platform's stand-in control, which
            // shows pages in the embedded engine.
            static ole::StandInControlFactory controls;
            return std::make_unique<CKivoroPageMain>(app, window, startAddress, controls);
        };
        return std::make_unique<CKivoroParent>(app, std::move(parts));
    };
    c.createTrayIcon = [](CKivoroApp& app, MainWindow& window) -> std::unique_ptr<TrayIcon> {
        auto* parent = dynamic_cast<CKivoroParent*>(&window);
        if (!parent) return nullptr;
        return std::make_unique<CKivoroTrayIcon>(app, *parent);
    };
    return c;
}

}  // namespace kvapp
