#pragma once
// CKivoroServerMsg: the program's client of the maker's web service. It logs
// the user in with the account key, logs out, reports played tracks, uploads
// new artists and the library's metadata, asks whether the service wants
// that upload, and fetches the identification SDK's client id and tag.
// Every call is one signed XML-RPC request posted over HTTPS.
//
// Threads: every operation runs synchronously on its caller's thread (the
// service-login thread, the main thread, the importer's thread, the
// collection-upload thread). Requests run in parallel, each with its own
// KivoroXmlRpcClient and HTTP client; the lock guards only the stored
// settings and the last fault, never a request, so a long upload does not
// hold back a play report.
// Ownership: the application owns the one object; the destructor logs out
// when logged in.
// Failures: an operation reports by its result; the last fault code and
// text say why (-1 and "xmlrpc failed" for a transport failure).
#include <xmlrpcpp/XmlRpcValue.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/net/kivoro_xml_rpc_client.h"

namespace kvnet {

// The service's own domain: its hosts are always reached on port 443.
constexpr const char* kServiceDomain = "kivoroworks.test";
constexpr const char* kProtocolVersion = "1.1";
// The fault code with which the service rejects an account key.
constexpr int kFaultInvalidKey = 632;

// Makes the HTTP client of one request from the CA bundle path and the
// XML-RPC method the request calls.
using ServiceHttpClientFactory = std::function<std::unique_ptr<HttpClient>(
    const std::string& caBundlePath, const std::string& method)>;

// Whether the method carries a bulk upload (the library's metadata, the new
// artists), whose request may rightly take minutes; every other call sends
// and receives a few bytes.
bool isBulkUpload(const std::string& method);

class CKivoroServerMsg {
public:
    // caBundlePath empty: the HTTPS client's default.
    explicit CKivoroServerMsg(std::string caBundlePath = std::string());
    virtual ~CKivoroServerMsg();
    CKivoroServerMsg(const CKivoroServerMsg&) = delete;
    CKivoroServerMsg& operator=(const CKivoroServerMsg&) = delete;

    // Stores the values, sets the protocol version and logs out locally.
    void configure(const std::string& accountKey, const std::string& host, int port,
                   const std::string& path);
    bool isLoggedIn() const { return loggedIn_.load(); }

    // 0 logged in, 1 the service rejected the key (fault 632), 2 any other failure.
    int logInUser(const std::string& appVersion);
    // True when logged out afterwards.
    bool logoutUser();
    bool logTrackPlay(const std::string& song, const std::string& artist, const std::string& album,
                      const std::string& genre);
    bool batchNewUserArtists(const std::vector<std::string>& artists);
    bool uploadCollection(const std::string& collection);
    bool isReadyForCollectionUpload();
    // True when both came back; each is set when its member came back.
    bool getGNClientIdTag(std::string& clientId, std::string& tag);

    // Adds the common members to params, posts the call and parses the
    // answer. True when an answer (a value or a fault) came back.
    bool sendMsg(XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue& result,
                 const std::string& method);

    int getFaultCode() const;
    std::string getFaultString() const;
    int getPort() const;

    // Makes the HTTP client of every later request (tests record or answer
    // there; the program chooses time-outs by thread and method).
    void setHttpClientFactory(ServiceHttpClientFactory factory);

private:
    void setFault(int code, const std::string& text);

    const std::string caBundlePath_;
    mutable std::mutex lock_;  // guards everything below it
    std::string accountKey_;
    std::string host_;
    int port_ = -1;
    std::string path_;
    std::string protocolVersion_ = kProtocolVersion;
    int faultCode_ = 0;
    std::string faultString_;
    ServiceHttpClientFactory httpFactory_;

    std::atomic<bool> loggedIn_{false};
};

// True when host is the service's domain or one of its hosts, in any case.
bool isServiceHost(const std::string& host);

}  // namespace kvnet
