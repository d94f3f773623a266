#pragma once
// KivoroXmlRpcClient: one XML-RPC request to the web service. It keeps the
// XML-RPC library's request generation and response parsing and replaces the
// library's socket transport with a POST through the program's HTTP client,
// so that the request travels over verified TLS.
//
// Threads: created for one request on the caller's thread and used by it
// alone. Ownership: owns its HTTP client. Failures: false from execute, with
// the reason logged once.
#include <xmlrpcpp/XmlRpcClient.h>
#include <xmlrpcpp/XmlRpcValue.h>

#include <functional>
#include <memory>
#include <string>

#include "app/net/http_client.h"

namespace kvnet {

// Makes the HTTP client of one request from the CA bundle path.
using HttpClientFactory =
    std::function<std::unique_ptr<HttpClient>(const std::string& caBundlePath)>;

class KivoroXmlRpcClient : public XmlRpc::XmlRpcClient {
public:
    // factory empty: HttpClientCurlImpl with the CA bundle (empty: its default).
    KivoroXmlRpcClient(int port, const std::string& host, const std::string& path,
                       const std::string& caBundlePath, const HttpClientFactory& factory = {});
    ~KivoroXmlRpcClient() override;
    KivoroXmlRpcClient(const KivoroXmlRpcClient&) = delete;
    KivoroXmlRpcClient& operator=(const KivoroXmlRpcClient&) = delete;

    // Posts the method call and parses the answer into result. True when an
    // answer came back and parsed as a value or a fault (isFault() tells).
    bool execute(const char* method, const XmlRpc::XmlRpcValue& params,
                 XmlRpc::XmlRpcValue& result);
    // The library's connection close: there is no connection of our own.
    void close() override {}

    const std::string& url() const { return url_; }

private:
    std::string url_;
    std::unique_ptr<HttpClient> http_;
    bool executing_ = false;
};

}  // namespace kvnet
