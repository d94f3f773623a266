#pragma once
// The program's one way to talk HTTP, as an interface so that the service
// client can be tested against a recording fake. HttpClientCurlImpl is the
// real one.
#include <cstddef>
#include <string>

namespace kvnet {

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // GET into memory (destPath empty) or into the file destPath. Returns
    // libcurl's result code, 0 for success, or kSetupFailed.
    virtual int GET(const std::string& url, const std::string& destPath) = 0;
    // POST of length bytes; the answer stays in memory. Same result codes.
    virtual int POST(const std::string& url, const char* body, std::size_t length) = 0;
    // The body of the last request that stayed in memory, as UTF-8 text.
    virtual std::string getResponse() const = 0;

    // The request could not be set up (no handle, or the client is busy).
    static constexpr int kSetupFailed = 2;
};

}  // namespace kvnet
