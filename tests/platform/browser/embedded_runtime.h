#pragma once
// Starts the browser runtime stand-in inside a test process the way the
// program does: the glue binds libxpcom.so, libxul.so is loaded and the
// embedding started with the built runtime folder as runtime and program
// folder, so its "components" folder (with libVek.so) is loaded.
#include <string>

#include "platform/browser/xpcom/frozen_functions.h"

namespace kvtest {

class EmbeddedRuntime {
public:
    EmbeddedRuntime() = default;
    ~EmbeddedRuntime();
    EmbeddedRuntime(const EmbeddedRuntime&) = delete;
    EmbeddedRuntime& operator=(const EmbeddedRuntime&) = delete;

    // The folder of the built runtime.
    static std::string folder();

    // Returns the embedding's result; NS_OK when it runs.
    nsresult start();
    // Ends the embedding and unloads the runtime; idempotent.
    void stop();
    bool running() const { return running_; }

private:
    void* xul_ = nullptr;
    XRE_TermEmbeddingType term_ = nullptr;
    bool running_ = false;
};

}  // namespace kvtest
