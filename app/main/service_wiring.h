#pragma once
// The web service behind the application's ServiceClient seam.
//
// Requests made on the main thread get short time-outs (a few seconds to
// connect and in all), so that a slow or silent service never freezes the
// window; requests of the worker threads (login thread, uploads) keep the
// HTTPS client's long ones. cancelServiceRequests ends whatever runs.
#include <memory>
#include <string>

#include "app/shell/collaborators.h"

namespace kvapp {

constexpr long kMainThreadConnectTimeoutMs = 3000;
constexpr long kMainThreadTotalTimeoutMs = 5000;

// A client whose requests trust the CA bundle at caBundlePath.
std::unique_ptr<ServiceClient> makeProgramServiceClient(const std::string& caBundlePath);
void cancelServiceRequests();

}  // namespace kvapp
