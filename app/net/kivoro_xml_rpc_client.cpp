/*
 * Runs one XML-RPC call in three steps: the library builds the request text, the library's HTTP
 * header is cut off and only the body is posted through the HTTP client, and the answer goes back
 * to the library's parser. ExecutingScope marks the call as running until execute returns or
 * throws, so a nested or repeated execute on the same object returns false instead of sharing the
 * request and response buffers.
 */
#include "app/net/kivoro_xml_rpc_client.h"

#include <xmlrpcpp/XmlRpcException.h>

#include "app/net/http_client_curl_impl.h"
#include "utl/log/syslog.h"

namespace kvnet {
namespace {

class ExecutingScope {
public:
    explicit ExecutingScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~ExecutingScope() { flag_ = false; }
    ExecutingScope(const ExecutingScope&) = delete;
    ExecutingScope& operator=(const ExecutingScope&) = delete;

private:
    bool& flag_;
};

}  // namespace

// The library base still gets host, port and path for request generation, but the POST goes to
// url_. Without a factory the client is HttpClientCurlImpl with the CA bundle.
KivoroXmlRpcClient::KivoroXmlRpcClient(int port, const std::string& host, const std::string& path,
                                       const std::string& caBundlePath,
                                       const HttpClientFactory& factory)
    : XmlRpc::XmlRpcClient(host.c_str(), port, path.c_str()),
      url_(HttpClientCurlImpl::makeUrl(host, port) + path),
      http_(factory ? factory(caBundlePath) : std::make_unique<HttpClientCurlImpl>(caBundlePath)) {}

KivoroXmlRpcClient::~KivoroXmlRpcClient() = default;

bool KivoroXmlRpcClient::execute(const char* method, const XmlRpc::XmlRpcValue& params,
                                 XmlRpc::XmlRpcValue& result) {
    if (executing_ || !http_) return false;
    ExecutingScope executing(executing_);
    try {
        if (!generateRequest(method, params)) {
            utl::syslog(utl::kLogErr, "%s: generated request is corrupted: %s",
                        "KivoroXmlRpcClient::execute", _request.c_str());
            return false;
        }
        // generateRequest yields a whole HTTP message. The first blank line ends its header, and
        // only the XML after it is posted.
        const std::string::size_type headerEnd = _request.find("\r\n\r\n");
        if (headerEnd == std::string::npos) {
            utl::syslog(utl::kLogErr, "%s: generated request is corrupted: %s",
                        "KivoroXmlRpcClient::execute", _request.c_str());
            return false;
        }
        const std::string body = _request.substr(headerEnd + 4);
        _request.clear();
        if (http_->POST(url_, body.data(), body.size()) != 0) {
            utl::syslog(utl::kLogErr, "%s: failed.", "KivoroXmlRpcClient::execute");
            return false;
        }
        _response = http_->getResponse();
        utl::syslog(utl::kLogDebug, "%s: xmlrpc response for %s: %s", "KivoroXmlRpcClient::execute",
                    method, _response.c_str());
        // Cleared before parsing so that a fault from an earlier call on this object cannot carry
        // over; parseResponse sets it when the answer is a fault.
        _isFault = false;
        result.clear();
        return parseResponse(result);
    } catch (const XmlRpc::XmlRpcException& e) {
        utl::syslog(utl::kLogErr, "%s: %s", "KivoroXmlRpcClient::execute", e.getMessage().c_str());
        return false;
    }
}

}  // namespace kvnet
