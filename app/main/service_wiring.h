#pragma once
// The web service behind the application's ServiceClient seam.
//
// Requests made on the main thread get short time-outs (a few seconds to
// connect and in all), so that a slow or silent service never freezes the
// window. On the worker threads a call that sends and receives a few bytes
// (the login above all) gives up within seconds too, so that a service that
// takes the connection and never answers shows as unreachable and is tried
// again; only the bulk uploads keep the HTTPS client's long limit.
// cancelServiceRequests ends whatever runs.
#include <memory>
#include <string>

#include "app/shell/collaborators.h"

namespace kvapp {

constexpr long kMainThreadConnectTimeoutMs = 3000;
constexpr long kMainThreadTotalTimeoutMs = 5000;
constexpr long kWorkerCallConnectTimeoutMs = 10000;
constexpr long kWorkerCallTotalTimeoutMs = 20000;

// A client whose requests trust the CA bundle at caBundlePath.
std::unique_ptr<ServiceClient> makeProgramServiceClient(const std::string& caBundlePath);
void cancelServiceRequests();

}  // namespace kvapp
