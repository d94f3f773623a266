#include "app/main/wiring.h"

#include "app/main/bridge_wiring.h"
#include "app/main/database_wiring.h"

#include "app/shell/kivoro_app.h"
#include "app/tray/kivoro_tray_icon.h"
#include "app/window/kivoro_parent.h"

namespace kvapp {

Collaborators makeProgramCollaborators() {
    Collaborators c;
    static SqliteDatabaseAccess database;
    c.database = &database;
    // Pieces that this build does not have yet stay empty; the application
    // logs each one as not available when it needs it.
    c.createMainWindow = [](CKivoroApp& app) -> std::unique_ptr<MainWindow> {
        WindowParts parts;
        parts.buildPreferencesJson = buildPagePreferencesJson;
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
