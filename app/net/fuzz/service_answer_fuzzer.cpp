// libFuzzer target for the web service's answers: every input is the body
// of an HTTPS answer, handed by a stand-in HTTP client to each operation of
// the service client, which parses it with the XML-RPC library and reads
// the members it wants. A crash, a hang or a sanitizer report is a finding;
// an answer that is refused is not.
#include <xmlrpcpp/XmlRpcUtil.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/net/kivoro_server_msg.h"
#include "utl/log/syslog.h"

namespace {

// Answers every request with the same body.
class CannedHttp : public kvnet::HttpClient {
public:
    explicit CannedHttp(const std::string& answer) : answer_(answer) {}
    int GET(const std::string&, const std::string&) override { return 1; }
    int POST(const std::string&, const char*, std::size_t) override { return 0; }
    std::string getResponse() const override { return answer_; }

private:
    const std::string& answer_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    utl::setlogmask(1);  // refusals are expected: only emergencies are logged
    XmlRpc::setVerbosity(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string answer(reinterpret_cast<const char*>(data), size);
    kvnet::CKivoroServerMsg client;
    client.setHttpClientFactory(
        [&answer](const std::string&, const std::string&) {
            return std::make_unique<CannedHttp>(answer);
        });
    client.configure("KEY-1234", "www.kivoroworks.test", 443, "/client");
    client.logInUser("1.0.0");
    std::string clientId, tag;
    client.getGNClientIdTag(clientId, tag);
    client.isReadyForCollectionUpload();
    client.logTrackPlay("Song", "Artist", "Album", "Genre");
    (void)client.getFaultString();
    return 0;
}
