#pragma once
// The plug-in's pipe behind the application's PipeEndpoint seam: the
// endpoint's events reach the application's handlers on the main thread.
//
// Threads: the endpoint's I/O thread posts each message with the framework's
// message manager; the handlers run on the main thread in arrival order.
// Ownership: the application owns the endpoint; the application outlives it.
#include <memory>

#include "app/shell/collaborators.h"

namespace kvapp {

std::unique_ptr<PipeEndpoint> makeProgramPipeEndpoint(CKivoroApp& app);

}  // namespace kvapp
