#pragma once
// Starting and ending the browser engine's embedding in this process.
//
// initMozillaBridge loads the runtime ("xpcom.dll" through the glue, then
// "xul.dll"), starts the embedding with the runtime folder and the program's
// folder, gives the engine its profile folder "KivoroWorks" and hands the
// browser component the program's back end. termMozillaBridge ends the
// embedding after a successful start.
//
// A start that fails after the embedding is running ends the embedding
// before "xul.dll" is unloaded, so no engine thread outlives its library.
// Paths longer than the 259-character path buffers are refused.
//
// Threads: the main thread, at start-up and shutdown; the state is
// process-wide.
#include "app/browser/browser_runtime_api.h"
#include "component/api/vek_interfaces.h"

namespace kvbrowser {

// Non-zero on success, 0 (logged) on failure.
int initMozillaBridge(I_BackEndBridge* backEnd);
int initMozillaBridge(BrowserRuntimeApi& runtime, I_BackEndBridge* backEnd);
// Ends the embedding once after a successful start; otherwise nothing.
void termMozillaBridge();

// The longest path the start-up handles (MAX_PATH without the NUL).
constexpr size_t kMaxPathLength = 259;

}  // namespace kvbrowser
