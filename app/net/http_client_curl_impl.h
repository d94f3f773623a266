#pragma once
// HttpClientCurlImpl: synchronous HTTP and HTTPS requests over libcurl's easy
// interface, always verifying the server's certificate and host name against
// a CA bundle file.
//
// Threads: a client object serves one request at a time on its caller's
// thread and blocks it until the answer is in or a time-out fires. Different
// threads use different objects; a second call on a busy object (from
// another thread or from inside a callback) is refused, never run.
// Ownership: each request creates and frees its own libcurl handle; the
// response bytes and the output file live only as long as the request.
// Failures: libcurl's code is returned and logged once with its text. A
// failed write (file or memory) ends the transfer with CURLE_WRITE_ERROR; an
// HTTP status of 400 or above ends it with CURLE_HTTP_RETURNED_ERROR.
// cancelRunningRequests bumps a process-wide atomic count; a request whose
// count changed ends at libcurl's next progress call.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "app/net/http_client.h"

namespace kvnet {

class HttpClientCurlImpl final : public HttpClient {
public:
    static constexpr long kDefaultConnectTimeoutMs = 30000;
    static constexpr long kDefaultTransferTimeoutMs = 300000;
    // An answer kept in memory may not grow beyond this.
    static constexpr std::size_t kMaxResponseBytes = 64u * 1024u * 1024u;

    HttpClientCurlImpl();                                   // the default CA bundle
    explicit HttpClientCurlImpl(std::string caBundlePath);  // empty: the default
    ~HttpClientCurlImpl() override;
    HttpClientCurlImpl(const HttpClientCurlImpl&) = delete;
    HttpClientCurlImpl& operator=(const HttpClientCurlImpl&) = delete;

    int GET(const std::string& url, const std::string& destPath) override;
    int POST(const std::string& url, const char* body, std::size_t length) override;
    std::string getResponse() const override;

    // Time-outs of the following requests; 0 leaves libcurl without a limit.
    void setTimeouts(long connectTimeoutMs, long transferTimeoutMs);
    // Follow up to five redirects (http and https only) in the following
    // requests; off by default.
    void setFollowRedirects(bool follow) { followRedirects_ = follow; }
    // libcurl's text for a result code.
    static std::string describe(int code);
    const std::string& caBundlePath() const { return caBundlePath_; }

    // "https://" for port 443, else "http://", then the host, then ":" and the
    // port unless it is 80 or 443. The caller appends the path.
    static std::string makeUrl(const std::string& host, int port);
    // The file "cacerts.crt" in the folder "KivoroWorks" of the all-users
    // application-data folder.
    static std::string defaultCaBundlePath();
    // Process-wide libcurl "connect to" entries ("HOST:PORT:CONNECT-HOST:
    // CONNECT-PORT"), used by every later request. The demo and the tests
    // point the service's host at the loopback stand-in with them; the host
    // name is still verified against the certificate.
    static void setConnectTo(std::vector<std::string> entries);
    // Ends every request that is running now, in any thread, with
    // CURLE_ABORTED_BY_CALLBACK; later requests run normally. Shutdown uses
    // it so that no thread it waits for is stuck in the network.
    static void cancelRunningRequests();

    // libcurl's write callback; user is this client.
    static std::size_t _curl_write_callback(char* data, std::size_t size, std::size_t count,
                                            void* user);

private:
    struct Request;
    int run(const char* function, const std::string& url, const std::string& destPath,
            const char* body, std::size_t length, bool post);
    std::size_t write(const char* data, std::size_t bytes);

    std::string caBundlePath_;
    long connectTimeoutMs_ = kDefaultConnectTimeoutMs;
    long transferTimeoutMs_ = kDefaultTransferTimeoutMs;
    bool followRedirects_ = false;
    std::string response_;           // the body of the last in-memory request
    std::FILE* file_ = nullptr;      // open only during a GET into a file
    bool writeFailed_ = false;       // set by the write callback during a request
    unsigned cancelGeneration_ = 0;  // the cancel count when the request began
    std::atomic<bool> busy_{false};
};

}  // namespace kvnet
