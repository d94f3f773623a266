/*
 * Builds the program's service client and gives it an HTTP client factory that sets time-outs per
 * request, and routes cancellation to the curl client's process-wide cancel count.
 */
#include "app/main/service_wiring.h"

#include <juce_events/juce_events.h>

#include "app/net/http_client_curl_impl.h"
#include "app/net/service_client_adapter.h"

namespace kvapp {

std::unique_ptr<ServiceClient> makeProgramServiceClient(const std::string& caBundlePath) {
    auto client = std::make_unique<kvnet::ServiceClientAdapter>(caBundlePath);
    client->client().setHttpClientFactory([](const std::string& caBundle,
                                             const std::string& method) {
        auto http = std::make_unique<kvnet::HttpClientCurlImpl>(caBundle);
        // The thread is checked each time a request is sent, so the limits follow the sending
        // thread, not the thread that made the client; bulk uploads from workers fall through and
        // keep HttpClientCurlImpl's defaults.
        if (juce::MessageManager::existsAndIsCurrentThread())
            http->setTimeouts(kMainThreadConnectTimeoutMs, kMainThreadTotalTimeoutMs);
        else if (!kvnet::isBulkUpload(method))
            http->setTimeouts(kWorkerCallConnectTimeoutMs, kWorkerCallTotalTimeoutMs);
        return std::unique_ptr<kvnet::HttpClient>(std::move(http));
    });
    return client;
}

void cancelServiceRequests() {
    kvnet::HttpClientCurlImpl::cancelRunningRequests();
}

}  // namespace kvapp
