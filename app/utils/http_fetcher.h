#pragma once
// Downloads one address into one file for KivoroUtils::getHttpFile.
//
// CurlHttpFetcher goes through the program's one HTTP client
// (kvnet::HttpClientCurlImpl): peer and host verification against the
// application's CA bundle, connect and transfer time-outs, http and https
// only, redirects followed. Each call uses its own client, so any thread may
// call it; no state is shared between calls.
#include <string>

namespace kvapp {

class HttpFetcher {
public:
    virtual ~HttpFetcher() = default;
    // Writes the body of a 2xx answer to destPath (created or truncated).
    // Returns 0 on success; on failure a non-zero code, with the reason in
    // *error when error is not null. The file may hold partial data on
    // failure; the caller removes it.
    virtual int get(const std::string& address, const std::string& destPath,
                    std::string* error) = 0;
};

class CurlHttpFetcher final : public HttpFetcher {
public:
    // caBundlePath empty: the HTTP client's default bundle.
    explicit CurlHttpFetcher(std::string caBundlePath, long connectTimeoutSec = 30,
                             long transferTimeoutSec = 300);
    int get(const std::string& address, const std::string& destPath,
            std::string* error) override;

private:
    std::string caBundlePath_;
    long connectTimeoutSec_;
    long transferTimeoutSec_;
};

}  // namespace kvapp
