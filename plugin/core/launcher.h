#pragma once
// Starting the main program from inside the player, once, when the plug-in
// is initialised. Runs on the player's user-interface thread.
#include "platform/win/desktop/process.h"

namespace ikivoro {

enum LaunchResult {
    kLaunched = 0,
    kNoInstallPath = 1,   // no "Path" in the settings key
    kAlreadyRunning = 2,  // the named mutex "KivoroApp_Process" exists
    kStartFailed = 3
};

// Starts "<Path>/KivoroApp" (Path from HKLM "Software\\KivoroWorks\\Settings")
// with no arguments unless the main program's mutex exists. The started
// process is left running on its own.
LaunchResult launchKivoro(desktop::ProcessRunner& runner);

}  // namespace ikivoro
