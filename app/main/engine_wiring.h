#pragma once
// The engine's controllers of the real program ("Album Art" and the
// library analysis) and the application services they run on.
#include "app/window/main_page.h"

class CKivoroApp;

namespace kvapp {

// The factory of the engine's controllers for the main window. It also
// points the process-wide track index at the application's library file
// and player.
ControllerFactory makeEngineControllers(CKivoroApp& app);

}  // namespace kvapp
