#pragma once
// A small HTTPS server on 127.0.0.1 for tests: a fresh self-signed
// certificate (P-256, subject alternative name IP:127.0.0.1) is made when
// the server starts and written to a PEM file that clients use as their CA
// bundle. Answers by path:
//   /ok/<anything>  200 with the body "image-bytes:<anything>"
//   /empty          200 with an empty body
//   /missing        404 with a body
//   /partial        200 announcing 1000 bytes, sending 10, then closing
// It serves one request per connection on its own thread and stops when
// destroyed. It counts the requests it has answered.
#include <atomic>
#include <string>
#include <thread>

typedef struct ssl_ctx_st SSL_CTX;

namespace kvtest {

class HttpsTestServer {
public:
    explicit HttpsTestServer(const std::string& certFile);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    bool ok() const { return listenFd_ >= 0; }
    int port() const { return port_; }
    std::string url(const std::string& path) const;
    int requests() const { return requests_; }

private:
    void serve();
    void answer(int fd);

    SSL_CTX* ctx_ = nullptr;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace kvtest
