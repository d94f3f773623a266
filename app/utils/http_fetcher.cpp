/*
 * Adapts the shared curl client to the fetcher interface by building a fresh client on each call
 * from the stored CA bundle path and time-outs.
 */
#include "app/utils/http_fetcher.h"

#include "app/net/http_client_curl_impl.h"

namespace kvapp {

CurlHttpFetcher::CurlHttpFetcher(std::string caBundlePath, long connectTimeoutSec,
                                 long transferTimeoutSec)
    : caBundlePath_(std::move(caBundlePath)),
      connectTimeoutSec_(connectTimeoutSec),
      transferTimeoutSec_(transferTimeoutSec) {}

int CurlHttpFetcher::get(const std::string& address, const std::string& destPath,
                         std::string* error) {
    kvnet::HttpClientCurlImpl client(caBundlePath_);
    // Time-outs are kept in seconds and passed in milliseconds, so the default 30 becomes 30000.
    client.setTimeouts(connectTimeoutSec_ * 1000, transferTimeoutSec_ * 1000);
    client.setFollowRedirects(true);
    const int code = client.GET(address, destPath);
    if (code != 0 && error) *error = kvnet::HttpClientCurlImpl::describe(code);
    return code;
}

}  // namespace kvapp
