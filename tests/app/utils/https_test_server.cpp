/*
 * Runs a small HTTPS server for tests on the loopback interface. The constructor makes a
 * self-signed certificate, binds to a port the kernel picks, and starts a thread. That thread
 * polls for connections and handles one request per connection. The constructor must finish before
 * the thread runs, because the thread reads the context and socket it sets up. The destructor
 * raises `stop_`, joins the thread and only then frees the socket and the context. `requests_` is
 * atomic because the serving thread writes it while tests read it.
 */
#include "tests/app/utils/https_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace kvtest {
namespace {

// Makes a fresh P-256 key and a certificate that is both subject and issuer, installs both into
// `ctx`, and writes the certificate as PEM to `certFile`. Returns false if the key, the install or
// the file write fails.
bool makeCertificate(SSL_CTX* ctx, const std::string& certFile) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) return false;
    X509* cert = X509_new();
    // The version field is zero-based, so 2 means X.509 v3, which the extensions below require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Validity starts an hour in the past, so small clock differences do not make a fresh
    // certificate "not yet valid". It lasts one day.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600 * 24);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    // The IP subject alternative name lets clients match the certificate to 127.0.0.1. CA:TRUE
    // lets the same certificate act as the trust root in the PEM bundle clients load.
    for (auto [nid, value] : {std::pair<int, const char*>{NID_subject_alt_name, "IP:127.0.0.1"},
                              {NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    // `ok` is computed before the file is written. A file that cannot be opened still makes the
    // result false.
    bool ok = SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    if (FILE* f = std::fopen(certFile.c_str(), "w")) {
        ok = ok && PEM_write_X509(f, cert) == 1;
        std::fclose(f);
    } else {
        ok = false;
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

// SSL_write can accept fewer bytes than asked, so this loops until all are sent. It returns
// silently on the first error, such as a client that has gone away.
void sendAll(SSL* ssl, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const int n = SSL_write(ssl, text.data() + done, static_cast<int>(text.size() - done));
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

HttpsTestServer::HttpsTestServer(const std::string& certFile) {
    // A client that gives up mid-answer must not end the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // If the context or the certificate fails, `listenFd_` stays -1 and ok() reports false. No
    // thread is started in that case.
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || !makeCertificate(ctx_, certFile)) return;
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // `sin_port` stays zero from the value initialisation, so bind picks a free port. getsockname
    // then reads that port back into `addr`.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return;
    }
    port_ = ntohs(addr.sin_port);
    // The thread starts last, after `port_` and `listenFd_` are final.
    thread_ = std::thread([this] { serve(); });
}

HttpsTestServer::~HttpsTestServer() {
    // serve() checks `stop_` at least every 50 ms, so the join returns quickly unless a request is
    // in progress.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    // The socket is closed only after the join, so the thread never polls a closed descriptor.
    if (listenFd_ >= 0) ::close(listenFd_);
    if (ctx_) SSL_CTX_free(ctx_);
}

std::string HttpsTestServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// Handles connections strictly one after another on this thread. Poll and accept failures are
// ignored and retried.
void HttpsTestServer::serve() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        answer(fd);
        ::close(fd);
    }
}

void HttpsTestServer::answer(int fd) {
    // A 5-second receive timeout bounds how long a silent client can hold up both the serving
    // thread and the destructor.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
    }
    std::string request;
    char buf[2048];
    // Reads until the blank line that ends the headers, or until 16384 bytes have arrived. Any
    // request body is ignored.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
    }
    std::string path;
    // For "GET /ok/a HTTP/1.1", the path is the text from index 4 up to the next space, giving
    // "/ok/a". A request that is not a GET leaves the path empty and gets the 404.
    if (request.rfind("GET ", 0) == 0) path = request.substr(4, request.find(' ', 4) - 4);
    // Every request that completes the TLS handshake is counted, whatever its answer. A failed
    // handshake returns above without being counted.
    ++requests_;
    if (path.rfind("/ok/", 0) == 0) {
        const std::string body = "image-bytes:" + path.substr(4);
        sendAll(ssl, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body);
    } else if (path == "/empty") {
        sendAll(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (path == "/partial") {
        // Only 10 of the 1000 announced bytes are sent before the connection closes, so a client
        // sees a cut-off body.
        sendAll(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n"
                     "0123456789");
    } else {
        sendAll(ssl, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
                     "not found");
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
}

}  // namespace kvtest
