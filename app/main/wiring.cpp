/*
 * Fills a Collaborators record with this build's implementations. The database, browser engine and
 * player access are function-local statics whose addresses are handed out; the other members are
 * factory functions or lambdas that the application calls later. The window factory builds the
 * controller list and the main page only when the window asks for them.
 */
#include "app/main/wiring.h"

#include "app/main/bridge_wiring.h"
#include "app/main/cleanup_wiring.h"
#include "app/main/database_wiring.h"
#include "app/main/engine_wiring.h"
#include "app/main/library_wiring.h"
#include "app/main/pipe_wiring.h"
#include "app/main/player_wiring.h"
#include "app/main/service_wiring.h"
#include "app/pages/browser_engine.h"
#include "app/pages/kivoro_page_main.h"
#include "app/shell/kivoro_app.h"
#include "app/tray/kivoro_tray_icon.h"
#include "app/window/kivoro_parent.h"
#include "platform/browser/control/browser_control.h"

namespace kvapp {

Collaborators makeProgramCollaborators(const PlayerServerStatus& playerStatus) {
    Collaborators c;
    // Function-local statics last for the whole process, so the pointers stay valid; the player
    // access is built from playerStatus on the first call only, and the status passed on any later
    // call is ignored.
    static SqliteDatabaseAccess database;
    c.database = &database;
    static XulBrowserEngine browser;
    c.browser = &browser;
    static ClientPlayerAccess player(playerStatus);
    c.player = &player;
    c.findLibraryFile = findPlayerLibraryFile;
    c.createPipeEndpoint = makeProgramPipeEndpoint;
    c.createServiceClient = [] {
        // The application is looked up each time a client is made; without an instance the empty
        // path is passed, which HttpClientCurlImpl's constructor replaces with its default CA
        // bundle.
        CKivoroApp* app = CKivoroApp::getInstance();
        return makeProgramServiceClient(app ? app->getCaBundlePath() : std::string());
    };
    c.cancelNetworkRequests = cancelServiceRequests;
    c.createImporter = makeProgramImporter;
    c.createMainWindow = [](CKivoroApp& app) -> std::unique_ptr<MainWindow> {
        WindowParts parts;
        parts.buildPreferencesJson = buildPagePreferencesJson;
        {
            // Built once here and copied into the lambda below, so every call of createControllers
            // reuses this same factory rather than building a new one.
            ControllerFactory engineControllers = makeEngineControllers(app);
            // "Clean Up" first, then the other engine controllers ("Album
            // Art"); the window appends "Prefs" and "Main".
            parts.createControllers = [&app, engineControllers](CKivoroParent& window) {
                std::vector<std::unique_ptr<I_KivoroUIController>> controllers;
                controllers.push_back(makeCleanupController(app));
                for (auto& c : engineControllers(window)) controllers.push_back(std::move(c));
                return controllers;
            };
        }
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
        // Only the concrete parent window can carry the tray icon; any other MainWindow
        // implementation gets none.
        auto* parent = dynamic_cast<CKivoroParent*>(&window);
        if (!parent) return nullptr;
        return std::make_unique<CKivoroTrayIcon>(app, *parent);
    };
    return c;
}

}  // namespace kvapp
