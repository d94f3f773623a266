#pragma once
// The "Clean Up" controller of the main window, over the application's
// services and the main page's bridge.
#include <memory>

#include "app/window/kivoro_ui_controller.h"

class CKivoroApp;
class EngineHost;

namespace kvapp {

// analyzerHost: what the library analyzer reports to and reads through;
// null for the application's (makeAppEngineHost).
std::unique_ptr<I_KivoroUIController> makeCleanupController(
    CKivoroApp& app, std::shared_ptr<EngineHost> analyzerHost = nullptr);

}  // namespace kvapp
