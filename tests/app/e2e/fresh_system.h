#pragma once
// A fresh system for KivoroApp run straight from the build: only HOME (the
// XDG variables and the registry's file take their defaults), the runtime
// folder, and the player that its own installer registered (kv_player
// --install). For the test programs that define KV_PLAYER_PROGRAM and
// IKIVORO_PATH.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "tests/app/e2e/program_process.h"
#include "tests/support/temp_home.h"

namespace kvtest {

// Empty on success, or what went wrong.
inline std::string prepareFreshSystem(const TempHome& temp) {
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
          "KV_REGISTRY_FILE", "KV_PLAYER_DIR", "KV_DESKTOP_FILE", "KIVORO_USE_DEV_XRE"})
        unsetenv(name);
    ::mkdir(temp.file("run").c_str(), 0700);  // the runtime folder, if not there yet
    ProgramProcess installer(KV_PLAYER_PROGRAM, "");
    if (!installer.start({"--install", "--plugin", IKIVORO_PATH}, temp.file("install.txt")))
        return "kv_player --install did not start";
    if (installer.waitForExit(std::chrono::seconds(30)) != 0)
        return "kv_player --install failed: " + readFile(temp.file("install.txt"));
    return "";
}

}  // namespace kvtest
