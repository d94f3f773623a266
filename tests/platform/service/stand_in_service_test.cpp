#include "platform/service/stand_in_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "app/net/http_client_curl_impl.h"
#include "app/net/kivoro_server_msg.h"
#include "app/net/request_signature.h"
#include "tests/app/json/page_log.h"

namespace {

using kvservice::StandInService;

// Builds an XML-RPC methodCall whose one struct parameter holds the id, the signature and the
// version; the version defaults to 1.1, and the "bad-version" case shows 1.0 being refused.
std::string call(const std::string& method, const std::string& key, const std::string& signature,
                 const std::string& version = "1.1") {
    return "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>" + method +
           "</methodName>\r\n<params><param><value><struct>"
           "<member><name>kivoro_id</name><value>" +
           key +
           "</value></member>"
           "<member><name>kivoro_key</name><value>" +
           signature +
           "</value></member>"
           "<member><name>version</name><value>" +
           version +
           "</value></member>"
           "</struct></value></param></params></methodCall>\r\n";
}

class StandIn : public ::testing::Test {
protected:
    // The service signs with the same function the client and tests use, so a signature from
    // kvnet::signRequest matches; a failed start reports its reason through error.
    void SetUp() override {
        StandInService::Options options;
        options.signer = kvnet::signRequest;
        service_ = std::make_unique<StandInService>(options);
        std::string error;
        ASSERT_TRUE(service_->start(&error)) << error;
        service_->addValidKey("K1");
    }
    // Posts a raw body to /client with a fresh curl client; the transport result must be 0, and
    // the body is returned whatever it holds, faults included.
    std::string post(const std::string& body) {
        kvnet::HttpClientCurlImpl http;
        EXPECT_EQ(http.POST(service_->baseUrl() + "/client", body.data(), body.size()), 0);
        return http.getResponse();
    }

    // Collects the log lines that tests search with contains().
    kvtest::PageLog log_;
    std::unique_ptr<StandInService> service_;
};

// The cases run in order against one service, so state carries over: logSongPlay before the login
// case has no session, and the same call after it succeeds. Each case looks for a fragment of the
// response, either a fault code or a status member.
TEST_F(StandIn, ChecksWhatTheServiceChecks) {
    struct Case {
        const char* name;
        std::string body;
        const char* expected;
    } cases[] = {
        {"bad-signature", call("Kivoro.authenticate", "K1", "0000"), "<i4>634</i4>"},
        {"bad-version", call("Kivoro.authenticate", "K1", kvnet::signRequest("K1"), "1.0"),
         "<i4>635</i4>"},
        {"unknown-key", call("Kivoro.authenticate", "K2", kvnet::signRequest("K2")),
         "<i4>632</i4>"},
        {"no-session", call("Kivoro.logSongPlay", "K1", kvnet::signRequest("K1")), "<i4>633</i4>"},
        {"unknown-method", call("Kivoro.nothing", "K1", kvnet::signRequest("K1")),
         "<i4>-32601</i4>"},
        {"login", call("Kivoro.authenticate", "K1", kvnet::signRequest("K1")),
         "<name>status</name>"},
        {"after-login", call("Kivoro.logSongPlay", "K1", kvnet::signRequest("K1")),
         "<name>status</name>"},
    };
    for (const Case& c : cases)
        EXPECT_NE(post(c.body).find(c.expected), std::string::npos) << c.name;
}

// The query string is ignored when matching a page; the unknown page fails too, and pageRequests
// counts both requests, the refused one included.
TEST_F(StandIn, ServesPagesAndRefusesUnknownOnes) {
    kvnet::HttpClientCurlImpl http;
    service_->setPage("/html/noconnection.html", "text/html", "<p>offline</p>");
    EXPECT_EQ(http.GET(service_->baseUrl() + "/html/noconnection.html?lang=en", ""), 0);
    EXPECT_EQ(http.getResponse(), "<p>offline</p>");
    EXPECT_EQ(http.GET(service_->baseUrl() + "/html/none.html", ""), 22);
    EXPECT_EQ(service_->pageRequests(), 2);
}

// Files are looked up at request time. A file missing at first is served byte for byte, a zero
// byte included, once written. Parent paths, raw or percent-encoded, the root and "/.." all fail
// like a missing file.
TEST_F(StandIn, ServesFilesWrittenAfterTheStartButNothingOutsideTheirFolder) {
    const std::string folder = ::testing::TempDir() + "stand-in-files";
    ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "/art'").c_str()), 0);
    service_->setFileFolder(folder + "/art");
    kvnet::HttpClientCurlImpl http;
    EXPECT_EQ(http.GET(service_->baseUrl() + "/1.jpg", ""), 22);
    {
        // Each stream is a temporary closed at the end of its statement, so the bytes are on disk
        // before the next request.
        std::ofstream(folder + "/art/1.jpg", std::ios::binary) << std::string("\xff\xd8\0jpeg", 7);
        std::ofstream(folder + "/secret") << "private";
    }
    EXPECT_EQ(http.GET(service_->baseUrl() + "/1.jpg", ""), 0);
    EXPECT_EQ(http.getResponse(), std::string("\xff\xd8\0jpeg", 7));
    for (const char* escape : {"/../secret", "/%2e%2e/secret", "/", "/.."})
        EXPECT_EQ(http.GET(service_->baseUrl() + escape, ""), 22) << escape;
    // A page of the same path wins over the file.
    service_->setPage("/1.jpg", "text/plain", "page");
    EXPECT_EQ(http.GET(service_->baseUrl() + "/1.jpg", ""), 0);
    EXPECT_EQ(http.getResponse(), "page");
}

TEST_F(StandIn, LargeUploadPassesTheContinueHandshake) {
    // Over 1 MiB libcurl asks "Expect: 100-continue" before it sends the body.
    log_.showDebugLines();
    kvnet::CKivoroServerMsg client;
    client.configure("K1", "127.0.0.1", service_->port(), "/client");
    ASSERT_EQ(client.logInUser("1"), 0);
    const std::string collection(3 * 1024 * 1024, 'Q');
    EXPECT_TRUE(client.uploadCollection(collection));
    const auto calls = service_->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].params.at("collection").size(), collection.size());
    EXPECT_TRUE(log_.contains(
        "CKivoroServerMsg::uploadCollection: uploaded user's music collection metadata."));
}

// K9 is not registered, so login returns 1 and logs fault 632. A track play without a session is
// then logged as not logged in. With every request failing with HTTP 500, the curl error is logged
// at each layer up to getGNClientIdTag.
TEST_F(StandIn, ClientLogsFaultsAndTransportFailures) {
    log_.showDebugLines();
    kvnet::CKivoroServerMsg client;
    client.configure("K9", "127.0.0.1", service_->port(), "/client");
    EXPECT_EQ(client.logInUser("1"), 1);
    EXPECT_TRUE(
        log_.contains("CKivoroServerMsg::logInUser: login failed. fault code: 632, error message: "
                      "\"invalid kivoro id\""));
    EXPECT_FALSE(client.logTrackPlay("a", "b", "c", "d"));
    EXPECT_TRUE(log_.contains(
        "CKivoroServerMsg::logTrackPlay: failed logging track info.  User not logged in"));
    service_->setFailStatus(500);
    std::string id, tag;
    EXPECT_FALSE(client.getGNClientIdTag(id, tag));
    EXPECT_TRUE(log_.contains("HttpClientCurlImpl::POST: curl error:"));
    EXPECT_TRUE(
        log_.contains("CKivoroServerMsg::sendMsg: Kivoro.getGracenoteClientId command failed"));
    EXPECT_TRUE(log_.contains(
        "CKivoroServerMsg::getGNClientIdTag: failed getting gracenote client id/tag."));
}

// After a login, an artist batch whose value is not base64 earns a fault and stores nothing.
TEST_F(StandIn, BrokenArtistUploadIsAFault) {
    EXPECT_NE(post(call("Kivoro.authenticate", "K1", kvnet::signRequest("K1"))).find("status"),
              std::string::npos);
    const std::string body =
        "<?xml "
        "version=\"1.0\"?>\r\n<methodCall><methodName>Kivoro.batchNewUserArtists</methodName>\r\n"
        "<params><param><value><struct>"
        "<member><name>artists</name><value>not base64!</value></member>"
        "<member><name>kivoro_id</name><value>K1</value></member>"
        "<member><name>kivoro_key</name><value>" +
        kvnet::signRequest("K1") +
        "</value></member>"
        "<member><name>version</name><value>1.1</value></member>"
        "</struct></value></param></params></methodCall>\r\n";
    EXPECT_NE(post(body).find("<name>faultCode</name>"), std::string::npos);
    EXPECT_TRUE(service_->uploadedArtists().empty());
}

}  // namespace
