#pragma once
// StandInService: a loopback stand-in of the maker's web service, for the
// tests and the demo. It listens on 127.0.0.1 (plain HTTP, or HTTPS with a
// certificate the caller made), answers the service's XML-RPC methods at its
// XML-RPC path from a small state that the caller sets, and serves the pages
// that the program navigates to.
//
// The methods check what the real service checks: protocol version "1.1",
// the request signature (when a signer is given), a known account key for
// "Kivoro.authenticate" (fault 632 otherwise; an empty key is let in without
// a session) and a session for the methods that need the login (fault 633).
// Artist uploads are decoded (base64, then zlib) and kept as names.
//
// Threads: one server thread accepts and answers one connection at a time;
// every other member may be called from any thread, under lock_. A held
// answer (holdAnswers) waits on the server thread until released or stopped.
// Ownership: owns its socket, TLS context and thread; stop() or the
// destructor ends the thread. Failures: start() reports why it could not
// listen; a broken request is answered with 400 and logged nowhere.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kvservice {

constexpr int kFaultInvalidKey = 632;
constexpr int kFaultNotLoggedIn = 633;
constexpr int kFaultBadSignature = 634;
constexpr int kFaultBadVersion = 635;
constexpr int kFaultUnknownMethod = -32601;

// One XML-RPC call as the service received it.
struct RecordedCall {
    std::string method;
    std::map<std::string, std::string> params;  // string members only
    std::string body;                           // the posted XML
};

class StandInService {
public:
    struct Options {
        bool tls = false;
        std::string certPath;  // PEM, used when tls
        std::string keyPath;   // PEM, used when tls
        int port = 0;          // 0: any free port
        std::string rpcPath = "/client";
        // The signature expected for an account key; empty: not checked.
        std::function<std::string(const std::string& accountKey)> signer;
    };

    explicit StandInService(Options options);
    ~StandInService();
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    bool start(std::string* error);
    void stop();
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string baseUrl() const;

    // The state the methods answer from.
    void addValidKey(const std::string& accountKey);
    void setShouldUpload(bool shouldUpload);
    void setGracenoteClient(const std::string& clientId, const std::string& tag);
    // Answers method with this whole response body instead of its own.
    void setRawAnswer(const std::string& method, const std::string& responseXml);
    // Answers every request with this HTTP status (0: normal answers).
    void setFailStatus(int status);
    // While held, requests wait unanswered.
    void holdAnswers(bool hold);
    int heldRequests() const;
    // A page served for GET path.
    void setPage(const std::string& path, const std::string& contentType, const std::string& body);
    // GET paths that are no page are answered from the files under this
    // folder, read at each request, so files written later are served too.
    // Paths with a ".." part are refused.
    void setFileFolder(const std::string& folder);

    // What came in.
    std::vector<RecordedCall> calls() const;
    std::vector<std::string> callsOf(const std::string& method) const;  // their kivoro_ids
    std::vector<std::string> uploadedArtists() const;
    bool hasSession(const std::string& accountKey) const;
    int pageRequests() const;

private:
    struct Connection;
    struct TlsContext;
    void serve();
    void answer(Connection& conn);
    std::string answerCall(const std::string& body, int* httpStatus);
    std::string dispatch(const RecordedCall& call);

    const Options options_;
    std::unique_ptr<TlsContext> tls_;
    int listenFd_ = -1;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex lock_;  // guards everything below it
    std::condition_variable released_;
    bool stopping_ = false;
    bool hold_ = false;
    int held_ = 0;
    int failStatus_ = 0;
    std::set<std::string> validKeys_;
    std::set<std::string> sessions_;
    bool shouldUpload_ = true;
    std::string gnClientId_ = "4419821";
    std::string gnTag_ = "6C21E0A1B3F94E7D";
    std::map<std::string, std::string> rawAnswers_;
    std::map<std::string, std::pair<std::string, std::string>> pages_;
    std::string fileFolder_;
    std::vector<RecordedCall> calls_;
    std::vector<std::string> artists_;
    int pageRequests_ = 0;
};

// Response bodies, shared with tests that build odd answers.
std::string methodResponse(const std::string& valueXml);
std::string faultResponse(int code, const std::string& text);

}  // namespace kvservice
