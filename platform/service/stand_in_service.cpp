/*
 * Runs an HTTP or HTTPS server on the loopback address that imitates a web service. It answers
 * XML-RPC posts with replies built from state that a test sets, and answers GET requests from
 * stored pages or from a file folder. start binds the socket and launches serve on its own thread.
 * serve accepts one connection at a time, does the TLS handshake when configured, and hands the
 * connection to answer. answer parses one HTTP request and either passes the body to answerCall,
 * which records the call and then uses a raw answer or dispatch, or serves a page. All mutable
 * state is shared with caller threads under lock_. The released_ condition wakes requests parked
 * by holdAnswers, and it also wakes them when stop is called.
 */
#include "platform/service/stand_in_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <xmlrpcpp/XmlRpcException.h>
#include <xmlrpcpp/XmlRpcUtil.h>
#include <xmlrpcpp/XmlRpcValue.h>
#include <zlib.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace kvservice {
namespace {

using XmlRpc::XmlRpcValue;

// Caps on the request head, the declared body and the inflated artist upload; a request past the
// first two gets no normal answer.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 128u * 1024u * 1024u;
constexpr std::size_t kMaxInflatedBytes = 64u * 1024u * 1024u;

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Reads the file for a GET path under folder; false when there is no
// folder, the path climbs out of it or names no readable regular file.
bool readServedFile(const std::string& folder, const std::string& path, std::string* contentType,
                    std::string* body) {
    // Refuses an empty folder, a relative path, and any path with a ".." segment in the middle or
    // at the end; "/a/../b" and "/a/.." are refused, but "/a..b" is allowed.
    if (folder.empty() || path.empty() || path[0] != '/' ||
        path.find("/../") != std::string::npos ||
        (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0))
        return false;
    struct stat info {};
    const std::string file = folder + path;
    // Only regular files are served, so a directory path yields false and later a 404.
    if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    body->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    auto endsWith = [&path](const char* tail) {
        const size_t n = std::strlen(tail);
        return path.size() >= n && path.compare(path.size() - n, n, tail) == 0;
    };
    *contentType = endsWith(".jpg")    ? "image/jpeg"
                   : endsWith(".png")  ? "image/png"
                   : endsWith(".html") ? "text/html; charset=utf-8"
                                       : "application/json";
    return true;
}

// Codes missing from this table still get a reason phrase, the generic word "Status".
std::string statusText(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// base64 (RFC 4648) and then zlib, as the program sends artist lists.
bool decodeUpload(const std::string& text, std::string* out) {
    // Base64 text must come in whole 4-character groups; an empty string is rejected.
    if (text.empty() || text.size() % 4 != 0) return false;
    std::string bytes(text.size() / 4 * 3, '\0');
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&bytes[0]),
                                        reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (decoded < 0) return false;
    std::size_t length = static_cast<std::size_t>(decoded);
    // EVP_DecodeBlock counts padding as output bytes, so each trailing '=' removes one byte; for
    // example, "YQ==" decodes to 3 bytes and is trimmed to 1.
    if (text[text.size() - 1] == '=') --length;
    if (text[text.size() - 2] == '=') --length;
    bytes.resize(length);

    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = reinterpret_cast<Bytef*>(&bytes[0]);
    zs.avail_in = static_cast<uInt>(bytes.size());
    std::string inflated;
    char chunk[16384];
    int rc = Z_OK;
    // Inflates in 16 KiB chunks until the stream ends, an error occurs, or the output grows past
    // kMaxInflatedBytes.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        inflated.append(chunk, sizeof chunk - zs.avail_out);
        if (inflated.size() > kMaxInflatedBytes) rc = Z_MEM_ERROR;
        // When input is used up and the output buffer is not full, but the stream has not ended,
        // the data is truncated; this turns it into an error instead of a loop that would never
        // end.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) rc = Z_DATA_ERROR;
    }
    inflateEnd(&zs);
    // Only a complete zlib stream counts as success; *out is left alone otherwise.
    if (rc != Z_STREAM_END) return false;
    *out = std::move(inflated);
    return true;
}

}  // namespace

// Wraps one serialized value, such as the output of XmlRpcValue::toXml, as the single parameter of
// a successful XML-RPC response.
std::string methodResponse(const std::string& valueXml) {
    return "<?xml version=\"1.0\"?>\r\n<methodResponse><params><param>" + valueXml +
           "</param></params></methodResponse>\r\n";
}

// Builds an XML-RPC fault as a struct with faultCode and faultString; it is still sent with HTTP
// 200.
std::string faultResponse(int code, const std::string& text) {
    XmlRpcValue fault;
    fault["faultCode"] = code;
    fault["faultString"] = text;
    return "<?xml version=\"1.0\"?>\r\n<methodResponse><fault>" + fault.toXml() +
           "</fault></methodResponse>\r\n";
}

// Owns the SSL_CTX for the whole server; it exists only when options_.tls is set.
struct StandInService::TlsContext {
    SSL_CTX* ctx = nullptr;
    ~TlsContext() {
        if (ctx) SSL_CTX_free(ctx);
    }
};

// One accepted connection, plain or TLS.
struct StandInService::Connection {
    // The destructor closes the socket and, when a TLS session is present, shuts it down first; so
    // a connection left at the end of a loop pass cleans itself up.
    int fd = -1;
    SSL* ssl = nullptr;
    ~Connection() {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        if (fd >= 0) ::close(fd);
    }
    // Returns the byte count, or 0 or less on close, error, or the 5-second receive timeout;
    // callers treat any value of 0 or less as the end.
    long read(char* buffer, std::size_t size) {
        if (ssl) return SSL_read(ssl, buffer, static_cast<int>(size));
        return ::recv(fd, buffer, size, 0);
    }
    // Loops because send and SSL_write may write only part of the data. MSG_NOSIGNAL guards the
    // plain path against SIGPIPE; the TLS path relies on serve blocking that signal.
    bool writeAll(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            const long n =
                ssl ? SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done))
                    : ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
};

// One start page is built in; setPage may replace it.
StandInService::StandInService(Options options) : options_(std::move(options)) {
    pages_["/html/kivoro.html"] = {"text/html; charset=utf-8",
                                   "<!DOCTYPE html><html><head><title>Kivorina</title></head>"
                                   "<body><h1>Kivorina</h1><p>Start page of the stand-in "
                                   "service.</p></body></html>"};
}

StandInService::~StandInService() {
    stop();
}

bool StandInService::start(std::string* error) {
    auto fail = [error](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    // A second start while listening is refused.
    if (listenFd_ >= 0) return fail("already started");
    if (options_.tls) {
        tls_ = std::make_unique<TlsContext>();
        tls_->ctx = SSL_CTX_new(TLS_server_method());
        // The chain file may hold the certificate followed by intermediates; both files must be
        // PEM.
        if (!tls_->ctx ||
            SSL_CTX_use_certificate_chain_file(tls_->ctx, options_.certPath.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls_->ctx, options_.keyPath.c_str(), SSL_FILETYPE_PEM) != 1)
            return fail("cannot load the certificate or key");
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return fail("socket failed");
    const int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(options_.port));
    socklen_t length = sizeof address;
    // getsockname reads back the real port, which matters when options_.port is 0 and the kernel
    // picks one.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return fail("cannot listen on 127.0.0.1:" + std::to_string(options_.port));
    }
    port_ = ntohs(address.sin_port);
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Clears stopping_ so a service stopped earlier can be started again.
        stopping_ = false;
    }
    thread_ = std::thread(&StandInService::serve, this);
    return true;
}

void StandInService::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    // The wakeup releases a request waiting in answer for holdAnswers, so the join below can
    // finish.
    released_.notify_all();
    // Works when the service never started: there is no thread to join, and listenFd_ is already
    // -1.
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
}

std::string StandInService::baseUrl() const {
    return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void StandInService::addValidKey(const std::string& accountKey) {
    std::lock_guard<std::mutex> guard(lock_);
    validKeys_.insert(accountKey);
}
void StandInService::setShouldUpload(bool shouldUpload) {
    std::lock_guard<std::mutex> guard(lock_);
    shouldUpload_ = shouldUpload;
}
void StandInService::setGracenoteClient(const std::string& clientId, const std::string& tag) {
    std::lock_guard<std::mutex> guard(lock_);
    gnClientId_ = clientId;
    gnTag_ = tag;
}
void StandInService::setRawAnswer(const std::string& method, const std::string& responseXml) {
    std::lock_guard<std::mutex> guard(lock_);
    rawAnswers_[method] = responseXml;
}
void StandInService::setFailStatus(int status) {
    std::lock_guard<std::mutex> guard(lock_);
    failStatus_ = status;
}
void StandInService::holdAnswers(bool hold) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        hold_ = hold;
    }
    released_.notify_all();
}
int StandInService::heldRequests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return held_;
}
void StandInService::setFileFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(lock_);
    fileFolder_ = folder;
}
void StandInService::setPage(const std::string& path, const std::string& contentType,
                             const std::string& body) {
    std::lock_guard<std::mutex> guard(lock_);
    pages_[path] = {contentType, body};
}
std::vector<RecordedCall> StandInService::calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}
// One entry per matching call, in arrival order; a call without a kivoro_id adds an empty string
// so the count still matches.
std::vector<std::string> StandInService::callsOf(const std::string& method) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> keys;
    for (const RecordedCall& call : calls_) {
        if (call.method != method) continue;
        auto id = call.params.find("kivoro_id");
        keys.push_back(id == call.params.end() ? std::string() : id->second);
    }
    return keys;
}
std::vector<std::string> StandInService::uploadedArtists() const {
    std::lock_guard<std::mutex> guard(lock_);
    return artists_;
}
bool StandInService::hasSession(const std::string& accountKey) const {
    std::lock_guard<std::mutex> guard(lock_);
    return sessions_.count(accountKey) != 0;
}
int StandInService::pageRequests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pageRequests_;
}

void StandInService::serve() {
    // A client that hangs up mid-answer must not kill the process: the write
    // then fails with EPIPE on this thread instead.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // The signal mask is per thread, so only this server thread ignores SIGPIPE.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_) return;
        }
        pollfd waiting{listenFd_, POLLIN, 0};
        // The 50 ms poll timeout bounds how long stop waits before the loop checks stopping_
        // again.
        if (::poll(&waiting, 1, 50) <= 0) continue;
        Connection conn;
        conn.fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn.fd < 0) continue;
        // A client that stalls may not block the service for long.
        timeval limit{5, 0};
        ::setsockopt(conn.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(conn.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (tls_) {
            conn.ssl = SSL_new(tls_->ctx);
            SSL_set_fd(conn.ssl, conn.fd);
            // When the handshake fails, ssl is freed here and cleared so the Connection destructor
            // only closes the socket and skips SSL_shutdown.
            if (SSL_accept(conn.ssl) != 1) {
                // The client refused our certificate, or spoke no TLS.
                ERR_clear_error();
                SSL_free(conn.ssl);
                conn.ssl = nullptr;
                continue;
            }
        }
        answer(conn);
        // Clears OpenSSL's per-thread error queue so errors from one connection do not show up in
        // the next.
        ERR_clear_error();
    }
}

// Handles exactly one request per connection; every reply carries "Connection: close".
void StandInService::answer(Connection& conn) {
    std::string data;
    char buffer[16384];
    std::string::size_type headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        // The size check runs before each read, so the head can pass kMaxHeaderBytes by up to one
        // buffer before the connection is dropped without a reply.
        if (data.size() > kMaxHeaderBytes) return;
        const long n = conn.read(buffer, sizeof buffer);
        if (n <= 0) return;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = data.substr(0, headerEnd);
    // Bytes read past the blank line are already the start of the body.
    std::string body = data.substr(headerEnd + 4);

    const std::string::size_type lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const std::string::size_type space1 = requestLine.find(' ');
    const std::string::size_type space2 = requestLine.find(' ', space1 + 1);
    if (space1 == std::string::npos || space2 == std::string::npos) {
        conn.writeAll("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    const std::string verb = requestLine.substr(0, space1);
    const std::string target = requestLine.substr(space1 + 1, space2 - space1 - 1);

    std::size_t contentLength = 0;
    bool expectContinue = false;
    // Header lines start after the request line; a head with only a request line has no headers to
    // scan.
    std::string::size_type pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        std::string::size_type end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        const std::string line = lowerCase(head.substr(pos, end - pos));
        // Headers are matched in lower case; strtoull skips the space after the colon, and a
        // missing header leaves a length of 0.
        if (line.rfind("content-length:", 0) == 0)
            contentLength = std::strtoull(line.c_str() + 15, nullptr, 10);
        if (line.rfind("expect:", 0) == 0 && line.find("100-continue") != std::string::npos)
            expectContinue = true;
        pos = end + 2;
    }
    if (contentLength > kMaxBodyBytes) {
        conn.writeAll("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    // The interim 100 Continue is sent only when the client is still holding back body bytes.
    if (expectContinue && body.size() < contentLength)
        conn.writeAll("HTTP/1.1 100 Continue\r\n\r\n");
    while (body.size() < contentLength) {
        const long n = conn.read(buffer, sizeof buffer);
        if (n <= 0) return;
        body.append(buffer, static_cast<std::size_t>(n));
    }
    // Drops any bytes past Content-Length, for example pipelined data, since one connection
    // answers one request.
    body.resize(contentLength);

    {
        std::unique_lock<std::mutex> guard(lock_);
        if (hold_) {
            ++held_;
            // Waits until holdAnswers(false) or stop; held_ lets heldRequests report how many
            // requests are parked here.
            released_.wait(guard, [this] { return !hold_ || stopping_; });
            --held_;
            // When stopping, the request gets no reply at all; the connection just closes.
            if (stopping_) return;
        }
    }

    int status = 200;
    std::string contentType = "text/xml";
    std::string reply;
    int failStatus;
    {
        std::lock_guard<std::mutex> guard(lock_);
        failStatus = failStatus_;
    }
    // A fail status overrides every request, GET and POST alike, with a plain-text body.
    if (failStatus != 0) {
        status = failStatus;
        contentType = "text/plain";
        reply = "stand-in failure\n";
    } else if (verb == "POST" && target == options_.rpcPath) {
        reply = answerCall(body, &status);
    } else if (verb == "GET") {
        // The page lookup and file read both happen under lock_, and every GET counts in
        // pageRequests_, 404s included.
        std::lock_guard<std::mutex> guard(lock_);
        ++pageRequests_;
        // The query string is ignored when choosing a page.
        const std::string path = target.substr(0, target.find('?'));
        auto page = pages_.find(path);
        if (page == pages_.end() && readServedFile(fileFolder_, path, &contentType, &reply)) {
            // served from the file folder
        } else if (page == pages_.end()) {
            status = 404;
            contentType = "text/plain";
            reply = "not found\n";
        } else {
            contentType = page->second.first;
            reply = page->second.second;
        }
    } else {
        status = 404;
        contentType = "text/plain";
        reply = "not found\n";
    }
    conn.writeAll("HTTP/1.1 " + std::to_string(status) + " " + statusText(status) +
                  "\r\nContent-Type: " + contentType + "\r\nContent-Length: " +
                  std::to_string(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply);
}

std::string StandInService::answerCall(const std::string& body, int* httpStatus) {
    RecordedCall call;
    call.body = body;
    try {
        int offset = 0;
        // parseTag moves offset past the method name, so the search for parameters starts after
        // it.
        const std::string name = XmlRpc::XmlRpcUtil::parseTag("<methodName>", body, &offset);
        // A missing method name yields HTTP 400, and the call is not recorded.
        if (name.empty()) {
            *httpStatus = 400;
            return "no method name\n";
        }
        call.method = XmlRpc::XmlRpcUtil::xmlDecode(name);
        const std::string::size_type param = body.find("<param>", static_cast<std::size_t>(offset));
        if (param != std::string::npos) {
            // 7 is the length of "<param>"; parsing starts at the value that follows the first
            // parameter.
            int valueAt = static_cast<int>(param + 7);
            XmlRpcValue params;
            // Only a struct parameter is read. Members outside this fixed list, and members that
            // are not strings, are not recorded.
            if (params.fromXml(body, &valueAt) && params.getType() == XmlRpcValue::TypeStruct) {
                // Struct members come out in key order; keep the strings.
                for (const char* key : {"appVersion", "song_name", "artist_name", "album_name",
                                        "genre_name", "artists", "collection", "type", "os",
                                        "version", "kivoro_id", "kivoro_key"}) {
                    if (params.hasMember(key) && params[key].getType() == XmlRpcValue::TypeString)
                        call.params[key] = std::string(params[key]);
                }
            }
        }
    } catch (const XmlRpc::XmlRpcException&) {
        *httpStatus = 400;
        return "bad request\n";
    }
    std::string raw;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The call is recorded before the raw answer is looked up, so calls answered raw also
        // appear in calls().
        calls_.push_back(call);
        auto found = rawAnswers_.find(call.method);
        if (found != rawAnswers_.end()) raw = found->second;
    }
    // An empty raw answer is the same as none: dispatch answers normally.
    if (!raw.empty()) return raw;
    return dispatch(call);
}

std::string StandInService::dispatch(const RecordedCall& call) {
    auto param = [&call](const char* key) {
        auto found = call.params.find(key);
        return found == call.params.end() ? std::string() : found->second;
    };
    const std::string key = param("kivoro_id");
    // Checks run in this order: protocol version, then signature, then method, then session; the
    // first failure decides the fault.
    if (param("version") != "1.1")
        return faultResponse(kFaultBadVersion, "unsupported protocol version");
    // The signer is called outside lock_ with the account key, which may be empty.
    if (options_.signer && param("kivoro_key") != options_.signer(key))
        return faultResponse(kFaultBadSignature, "bad request signature");

    XmlRpcValue answer;
    std::lock_guard<std::mutex> guard(lock_);
    if (call.method == "Kivoro.authenticate") {
        // An empty key passes authentication but opens no session, so later login-only calls with
        // it fail as not logged in.
        if (!key.empty() && validKeys_.count(key) == 0)
            return faultResponse(kFaultInvalidKey, "invalid kivoro id");
        if (!key.empty()) sessions_.insert(key);
        answer["status"] = "ok";
        return methodResponse(answer.toXml());
    }
    if (call.method == "Kivoro.getGracenoteClientId") {
        answer["id"] = gnClientId_;
        answer["tag"] = gnTag_;
        return methodResponse(answer.toXml());
    }
    // Methods in this set need a session; everything else that is not handled above gets the
    // unknown-method fault.
    static const std::set<std::string> kNeedLogin = {
        "Kivoro.logout", "Kivoro.logSongPlay", "Kivoro.batchNewUserArtists",
        "Kivoro.uploadCollection", "Kivoro.shouldUploadCollection"};
    if (kNeedLogin.count(call.method) == 0)
        return faultResponse(kFaultUnknownMethod, "unknown method " + call.method);
    // Kivoro.logSongPlay and Kivoro.uploadCollection only need the session and then fall through
    // to the plain "ok".
    if (sessions_.count(key) == 0) return faultResponse(kFaultNotLoggedIn, "not logged in");

    if (call.method == "Kivoro.logout") {
        sessions_.erase(key);
    } else if (call.method == "Kivoro.batchNewUserArtists") {
        std::string text;
        if (!decodeUpload(param("artists"), &text))
            return faultResponse(400, "artists are not zlib and base64");
        std::string::size_type start = 0, end;
        // Only newline-terminated names are kept; "a\nb\n" adds "a" and "b", but "a\nb" adds only
        // "a".
        while ((end = text.find('\n', start)) != std::string::npos) {
            artists_.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    } else if (call.method == "Kivoro.shouldUploadCollection") {
        answer["should_upload"] = shouldUpload_;
        return methodResponse(answer.toXml());
    }
    answer["status"] = "ok";
    return methodResponse(answer.toXml());
}

}  // namespace kvservice
