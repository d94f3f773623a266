#pragma once
// The engine's controllers of the real program ("Album Art"; the clean-up
// controller, which runs the library analysis, is wired in cleanup_wiring)
// and the application services they run on.
#include <memory>

#include "app/window/main_page.h"

class CKivoroApp;
class EngineHost;

namespace kvapp {

// The engine's services over the application object, the main page's
// bridge and the process-wide track index, which it points at the
// application's library file and player.
std::shared_ptr<EngineHost> makeAppEngineHost(CKivoroApp& app);

// The factory of the engine's controllers for the main window, over
// makeAppEngineHost.
ControllerFactory makeEngineControllers(CKivoroApp& app);

}  // namespace kvapp
