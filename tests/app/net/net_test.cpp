#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/net/http_client_curl_impl.h"
#include "app/net/kivoro_server_msg.h"
#include "app/net/request_signature.h"
#include "platform/service/self_signed_certificate.h"
#include "platform/service/stand_in_service.h"
#include "tests/support/temp_home.h"

namespace {

using kvnet::CKivoroServerMsg;
using kvnet::HttpClientCurlImpl;
using kvservice::StandInService;

// Records what would be posted and answers with a canned body.
class RecordingHttp : public kvnet::HttpClient {
public:
    // url and body point at the test's own locals, so this object must not outlive them. answer is
    // what every getResponse returns.
    RecordingHttp(std::string* url, std::string* body, std::string answer)
        : url_(url), body_(body), answer_(std::move(answer)) {}
    // GET always reports 1, a nonzero status. Only POST records what it was given and reports 0.
    int GET(const std::string&, const std::string&) override { return 1; }
    int POST(const std::string& url, const char* body, std::size_t length) override {
        *url_ = url;
        *body_ = std::string(body, length);
        return 0;
    }
    std::string getResponse() const override { return answer_; }

private:
    std::string* url_;
    std::string* body_;
    std::string answer_;
};

// A plain-HTTP stand-in on 127.0.0.1 that checks signatures, and a client
// configured for it.
class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        StandInService::Options options;
        options.signer = kvnet::signRequest;
        service_ = std::make_unique<StandInService>(options);
        std::string error;
        ASSERT_TRUE(service_->start(&error)) << error;
        service_->addValidKey("KEY-1234");
    }
    void configure(CKivoroServerMsg& client, const std::string& key) {
        client.configure(key, "127.0.0.1", service_->port(), "/client");
    }

    kvtest::TempHome home_;
    std::unique_ptr<StandInService> service_;
};

// Port 443 gives https with no port in the URL, and 80 gives http with no port. Any other port,
// such as 8080, gives http with ":8080" appended.
TEST(MakeUrl, SchemeAndPortFollowThePort) {
    struct Case {
        int port;
        const char* expected;
    } cases[] = {{443, "https://h.test"}, {80, "http://h.test"}, {8080, "http://h.test:8080"}};
    for (const Case& c : cases)
        EXPECT_EQ(HttpClientCurlImpl::makeUrl("h.test", c.port), c.expected);
}

// An empty key still yields a signature. Keys differing in one letter yield different signatures.
TEST(RequestSignature, IsMd5OfKeyAndSecret) {
    // md5sum of the key followed by the shared secret.
    EXPECT_EQ(kvnet::signRequest("abc"), "9fa8c825e60bcb96d5879e307aa42188");
    EXPECT_EQ(kvnet::signRequest(""), "50d5d29ce147a5053dd689bcf8e4971b");
    EXPECT_EQ(kvnet::signRequest("abd"), "8bf18be745151f2c2bc45726d4201d2f");
}

TEST(RequestBody, LoginRequestIsTheGoldenXml) {
    std::string url, body;
    CKivoroServerMsg client;
    client.setHttpClientFactory([&](const std::string&, const std::string&) {
        return std::make_unique<RecordingHttp>(&url, &body,
                                               kvservice::methodResponse("<value>ok</value>"));
    });
    client.configure("abc", "WWW.KivoroWorks.TEST", 8080, "/client");
    EXPECT_EQ(client.logInUser("2.1.0"), 0);
    EXPECT_TRUE(client.isLoggedIn());
    // The service's own host is always reached over TLS on 443.
    EXPECT_EQ(url, "https://WWW.KivoroWorks.TEST/client");
    EXPECT_EQ(client.getPort(), 443);
    // The members appear in alphabetical order, and kivoro_key is signRequest("abc") from the test
    // above. Lines end in CRLF; any change to spacing breaks this exact comparison.
    EXPECT_EQ(
        body,
        "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>Kivoro.authenticate</methodName>\r\n"
        "<params><param><value><struct>"
        "<member><name>appVersion</name><value>2.1.0</value></member>"
        "<member><name>kivoro_id</name><value>abc</value></member>"
        "<member><name>kivoro_key</name><value>9fa8c825e60bcb96d5879e307aa42188</value></member>"
        "<member><name>version</name><value>1.1</value></member>"
        "</struct></value></param></params></methodCall>\r\n");
}

// A host that merely contains the service's name is not treated as the service. It keeps plain
// http and its own port 8080.
TEST(RequestBody, OtherHostsKeepTheirPortAndLookAlikesAreNotTheService) {
    std::string url, body;
    CKivoroServerMsg client;
    client.setHttpClientFactory([&](const std::string&, const std::string&) {
        return std::make_unique<RecordingHttp>(&url, &body,
                                               kvservice::methodResponse("<value>ok</value>"));
    });
    client.configure("abc", "evilkivoroworks.test", 8080, "/c");
    EXPECT_EQ(client.logInUser("1"), 0);
    EXPECT_EQ(url, "http://evilkivoroworks.test:8080/c");
    // A port past 32767 survives configuration.
    client.configure("abc", "example.test", 40000, "/c");
    EXPECT_EQ(client.logInUser("1"), 0);
    EXPECT_EQ(url, "http://example.test:40000/c");
}

// getGNClientIdTag is true only when id and tag are both plain string values. The id is still
// filled when the tag is missing or an integer. A non-struct or non-XML answer leaves the id
// empty.
TEST(ResponseParsing, WrongTypesCountAsMissing) {
    struct Case {
        const char* name;
        std::string answer;
        bool ok;
        std::string id;
    } cases[] = {
        {"both",
         kvservice::methodResponse(
             "<value><struct><member><name>id</name><value>7</value></member>"
             "<member><name>tag</name><value>T</value></member></struct></value>"),
         true, "7"},
        {"id-only",
         kvservice::methodResponse("<value><struct><member><name>id</name><value>7</value></member>"
                                   "</struct></value>"),
         false, "7"},
        {"tag-is-int",
         kvservice::methodResponse("<value><struct><member><name>id</name><value>7</value></member>"
                                   "<member><name>tag</name><value><i4>3</i4></value></member>"
                                   "</struct></value>"),
         false, "7"},
        {"not-a-struct", kvservice::methodResponse("<value><i4>1</i4></value>"), false, ""},
        {"garbage", "<html>nope</html>", false, ""},
    };
    // Each case gets a fresh client, so the outcome of one case cannot carry into the next.
    for (const Case& c : cases) {
        std::string url, body;
        CKivoroServerMsg client;
        client.setHttpClientFactory([&](const std::string&, const std::string&) {
            return std::make_unique<RecordingHttp>(&url, &body, c.answer);
        });
        client.configure("abc", "127.0.0.1", 8080, "/client");
        std::string id, tag;
        EXPECT_EQ(client.getGNClientIdTag(id, tag), c.ok) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
    }
}

// The eight recorded calls follow the order of the calls made here. They are the login, song play,
// artists, upload, two shouldUpload checks, getGNClientIdTag and the logout. Index 1 is therefore
// the song play, 3 the upload and 6 the id request.
TEST_F(ServiceFixture, EveryMethodAgainstTheStandIn) {
    CKivoroServerMsg client;
    configure(client, "KEY-1234");
    ASSERT_EQ(client.logInUser("2.1.0"), 0);
    EXPECT_TRUE(client.isLoggedIn());
    EXPECT_TRUE(service_->hasSession("KEY-1234"));
    EXPECT_TRUE(client.logTrackPlay("Song & <Dance>", "Artist", "Album", "Pop"));
    EXPECT_TRUE(client.batchNewUserArtists({"Björk", "Sigur Rós", "A & B"}));
    EXPECT_EQ(service_->uploadedArtists(),
              (std::vector<std::string>{"Björk", "Sigur Rós", "A & B"}));
    EXPECT_TRUE(client.uploadCollection("eJwrSS0uAQAEXQHB"));
    service_->setShouldUpload(false);
    EXPECT_FALSE(client.isReadyForCollectionUpload());
    service_->setShouldUpload(true);
    EXPECT_TRUE(client.isReadyForCollectionUpload());
    std::string id, tag;
    EXPECT_TRUE(client.getGNClientIdTag(id, tag));
    EXPECT_EQ(id, "4419821");
    EXPECT_EQ(tag, "6C21E0A1B3F94E7D");
    EXPECT_TRUE(client.logoutUser());
    EXPECT_FALSE(service_->hasSession("KEY-1234"));

    const auto calls = service_->calls();
    ASSERT_EQ(calls.size(), 8u);
    // "&" and "<" survive the XML escaping on the way out and the parsing on the way in.
    EXPECT_EQ(calls[1].params.at("song_name"), "Song & <Dance>");
    EXPECT_EQ(calls[3].params.at("type"), "initial");
    EXPECT_EQ(calls[6].params.at("os"), "win");
    // Every call, the login and the logout included, carries the signed key rather than the key
    // itself.
    for (const auto& call : calls)
        EXPECT_EQ(call.params.at("kivoro_key"), kvnet::signRequest("KEY-1234"));
}

// logInUser returns 0 when let in and 1 for the invalid-key fault 632. It returns 2 both for other
// service faults, which keep their code, and for transport failures, which report -1 and "xmlrpc
// failed".
TEST_F(ServiceFixture, LoginOutcomes) {
    CKivoroServerMsg client;
    configure(client, "WRONG");
    EXPECT_EQ(client.logInUser("1"), 1);
    EXPECT_EQ(client.getFaultCode(), 632);
    EXPECT_EQ(client.getFaultString(), "invalid kivoro id");
    EXPECT_FALSE(client.isLoggedIn());

    // An empty key is let in but not logged in, so the login-only calls refuse.
    configure(client, "");
    EXPECT_EQ(client.logInUser("1"), 0);
    EXPECT_FALSE(client.isLoggedIn());
    EXPECT_FALSE(client.logTrackPlay("a", "b", "c", "d"));
    EXPECT_FALSE(client.uploadCollection("x"));
    EXPECT_FALSE(client.isReadyForCollectionUpload());
    EXPECT_FALSE(client.batchNewUserArtists({"a"}));
    EXPECT_TRUE(service_->callsOf("Kivoro.logSongPlay").empty());

    // A fault answer other than the invalid-key one yields 2, not 1.
    service_->setRawAnswer("Kivoro.authenticate", kvservice::faultResponse(500, "down"));
    configure(client, "KEY-1234");
    EXPECT_EQ(client.logInUser("1"), 2);
    EXPECT_EQ(client.getFaultCode(), 500);

    // A transport failure: an HTTP error status.
    service_->setFailStatus(503);
    EXPECT_EQ(client.logInUser("1"), 2);
    EXPECT_EQ(client.getFaultCode(), -1);
    EXPECT_EQ(client.getFaultString(), "xmlrpc failed");
}

// Neither an answer without should_upload nor should_upload set to "no" makes the client report
// not ready.
TEST_F(ServiceFixture, ReadyForUploadWithoutMemberCountsAsReady) {
    CKivoroServerMsg client;
    configure(client, "KEY-1234");
    ASSERT_EQ(client.logInUser("1"), 0);
    service_->setRawAnswer("Kivoro.shouldUploadCollection",
                           kvservice::methodResponse("<value><struct>"
                                                     "</struct></value>"));
    EXPECT_TRUE(client.isReadyForCollectionUpload());
    service_->setRawAnswer(
        "Kivoro.shouldUploadCollection",
        kvservice::methodResponse("<value><struct><member><name>should_upload</name>"
                                  "<value>no</value></member></struct></value>"));
    EXPECT_TRUE(client.isReadyForCollectionUpload());
}

TEST_F(ServiceFixture, UnconfiguredClientFailsWithoutARequest) {
    CKivoroServerMsg client;
    std::string id, tag;
    EXPECT_FALSE(client.getGNClientIdTag(id, tag));
    EXPECT_EQ(client.getFaultCode(), -1);
    client.configure("KEY-1234", "127.0.0.1", 70000, "/client");
    EXPECT_EQ(client.logInUser("1"), 2);
    EXPECT_TRUE(service_->calls().empty());
}

// The service accepts the connection but holds the answer. The request must therefore be ended by
// the short 300 ms limit, well inside the 5000 ms one.
TEST_F(ServiceFixture, TransferTimeOutEndsAHeldRequest) {
    service_->holdAnswers(true);
    HttpClientCurlImpl http;
    http.setTimeouts(5000, 300);
    EXPECT_EQ(http.GET(service_->baseUrl() + "/html/kivoro.html", ""),
              28);  // CURLE_OPERATION_TIMEDOUT
    service_->holdAnswers(false);
}

// Shutdown must not wait for a request that the service never answers: a
// cancel ends every request running at that moment, and only those.
TEST_F(ServiceFixture, CancelEndsTheRequestsRunningNowAndNotLaterOnes) {
    service_->holdAnswers(true);
    std::atomic<int> result{-1};
    std::thread worker([&] {
        HttpClientCurlImpl http;  // the long default time-outs
        result = http.GET(service_->baseUrl() + "/html/kivoro.html", "");
    });
    while (service_->heldRequests() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    HttpClientCurlImpl::cancelRunningRequests();
    worker.join();
    EXPECT_EQ(result.load(), 42);  // CURLE_ABORTED_BY_CALLBACK
    service_->holdAnswers(false);
    HttpClientCurlImpl later;
    EXPECT_EQ(later.GET(service_->baseUrl() + "/html/kivoro.html", ""), 0);
    EXPECT_NE(later.getResponse().find("Kivorina"), std::string::npos);
}

TEST_F(ServiceFixture, BusyClientRefusesASecondRequest) {
    service_->holdAnswers(true);
    HttpClientCurlImpl http;
    std::atomic<int> first{-1};
    std::thread worker([&] { first = http.GET(service_->baseUrl() + "/html/kivoro.html", ""); });
    while (service_->heldRequests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Runs on the test thread while the worker's GET on the same object is still held.
    EXPECT_EQ(http.GET(service_->baseUrl() + "/html/kivoro.html", ""),
              kvnet::HttpClient::kSetupFailed);
    service_->holdAnswers(false);
    worker.join();
    EXPECT_EQ(first.load(), 0);
    EXPECT_NE(http.getResponse().find("Kivorina"), std::string::npos);
    EXPECT_EQ(service_->pageRequests(), 1);
}

// With a file path, the body goes to the file and getResponse stays empty. libcurl's write error
// 23 and HTTP-error code 22 come back as statuses, and a file URL is refused.
TEST_F(ServiceFixture, GetIntoFileAndFailures) {
    HttpClientCurlImpl http;
    const std::string file = home_.path() + "/page.html";
    EXPECT_EQ(http.GET(service_->baseUrl() + "/html/kivoro.html", file), 0);
    EXPECT_NE(kvtest::readFile(file).find("Kivorina"), std::string::npos);
    EXPECT_EQ(http.getResponse(), "");
    // A destination that cannot be written fails instead of passing for success.
    EXPECT_EQ(http.GET(service_->baseUrl() + "/html/kivoro.html", home_.path() + "/no/such/dir/f"),
              23);
    // A missing page is an error, not a body to keep.
    EXPECT_EQ(http.GET(service_->baseUrl() + "/missing", ""), 22);
    // Only http and https.
    EXPECT_NE(http.GET("file:///etc/hostname", ""), 0);
}

// Two self-signed certificates are made for the same name. The service uses cert_, so a client
// that trusts only other.pem must fail to verify it.
class TlsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        cert_ = home_.path() + "/cert.pem";
        std::string error;
        ASSERT_TRUE(kvservice::makeSelfSignedCertificate(cert_, home_.path() + "/key.pem",
                                                         {"www.kivoroworks.test"}, &error))
            << error;
        ASSERT_TRUE(kvservice::makeSelfSignedCertificate(home_.path() + "/other.pem",
                                                         home_.path() + "/other-key.pem",
                                                         {"www.kivoroworks.test"}, &error))
            << error;
        StandInService::Options options;
        options.tls = true;
        options.certPath = cert_;
        options.keyPath = home_.path() + "/key.pem";
        options.signer = kvnet::signRequest;
        service_ = std::make_unique<StandInService>(options);
        ASSERT_TRUE(service_->start(&error)) << error;
        service_->addValidKey("KEY-1234");
        HttpClientCurlImpl::setConnectTo(
            {"www.kivoroworks.test:443:127.0.0.1:" + std::to_string(service_->port())});
    }
    // setConnectTo is static, so leaving the mapping in place would reroute requests in later
    // tests.
    void TearDown() override { HttpClientCurlImpl::setConnectTo({}); }

    kvtest::TempHome home_;
    std::string cert_;
    std::unique_ptr<StandInService> service_;
};

// Port 80 is configured, yet the service host is reached over TLS on 443. That works only through
// the connect-to mapping and the trusted cert_.
TEST_F(TlsFixture, ServiceHostIsReachedOverVerifiedTls) {
    CKivoroServerMsg client(cert_);
    client.configure("KEY-1234", "www.kivoroworks.test", 80, "/client");
    EXPECT_EQ(client.logInUser("1"), 0);
    EXPECT_TRUE(client.isLoggedIn());
    EXPECT_TRUE(client.logoutUser());
}

TEST_F(TlsFixture, UntrustedCertificateFailsVerification) {
    HttpClientCurlImpl http(home_.path() + "/other.pem");
    EXPECT_EQ(http.POST("https://www.kivoroworks.test/client", "x", 1),
              60);  // CURLE_PEER_FAILED_VERIFICATION
    CKivoroServerMsg client(home_.path() + "/other.pem");
    client.configure("KEY-1234", "www.kivoroworks.test", 443, "/client");
    EXPECT_EQ(client.logInUser("1"), 2);
    EXPECT_TRUE(service_->calls().empty());
}

TEST_F(TlsFixture, HostNameMismatchFails) {
    HttpClientCurlImpl http(cert_);
    // The certificate names 127.0.0.1 and www.kivoroworks.test, not localhost.
    EXPECT_EQ(
        http.GET("https://localhost:" + std::to_string(service_->port()) + "/html/kivoro.html", ""),
        60);
    EXPECT_EQ(http.GET(service_->baseUrl() + "/html/kivoro.html", ""), 0);
}

}  // namespace

#include "app/net/service_client_adapter.h"

namespace {

TEST_F(ServiceFixture, ApplicationSeamReachesTheService) {
    std::unique_ptr<kvapp::ServiceClient> seam = kvnet::makeServiceClient(std::string());
    seam->configure("KEY-1234", "127.0.0.1", service_->port(), "/client");
    EXPECT_EQ(seam->logInUser("1"), 0);
    EXPECT_TRUE(seam->isLoggedIn());
    EXPECT_TRUE(seam->logTrackPlay("s", "a", "b", "g"));
    EXPECT_TRUE(seam->batchNewUserArtists({"One"}));
    EXPECT_EQ(service_->uploadedArtists(), std::vector<std::string>{"One"});
    seam.reset();  // logs out on the way
    EXPECT_FALSE(service_->hasSession("KEY-1234"));
}

}  // namespace

namespace {

// Four threads make five plays each on one logged-in client. All 20 must succeed and reach the
// service, and the shared fault code must be left at 0.
TEST_F(ServiceFixture, FourThreadsShareOneClient) {
    CKivoroServerMsg client;
    configure(client, "KEY-1234");
    ASSERT_EQ(client.logInUser("1"), 0);
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i)
                if (client.logTrackPlay("song" + std::to_string(t), "a", "b", "g")) ++succeeded;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(succeeded.load(), 20);
    EXPECT_EQ(service_->callsOf("Kivoro.logSongPlay").size(), 20u);
    EXPECT_EQ(client.getFaultCode(), 0);
}

}  // namespace
