#pragma once
// The "Clean Up" controller of the main window, over the application's
// services and the main page's bridge.
#include <memory>

#include "app/window/kivoro_ui_controller.h"

class CKivoroApp;

namespace kvapp {

std::unique_ptr<I_KivoroUIController> makeCleanupController(CKivoroApp& app);

}  // namespace kvapp
