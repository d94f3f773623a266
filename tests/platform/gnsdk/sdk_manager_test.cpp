// The SDK manager's calls: manager, clients, users, genre lists from the
// service, injected failures and the count of live handles.
#include <gtest/gtest.h>

#include "platform/service/stand_in_service.h"
#include "tests/platform/gnsdk/sdk_library.h"
#include "tests/support/temp_home.h"

namespace {

using gnsdktest::Sdk;

// Keeps only the error-code part of a gnsdk_error_t. The full value also carries a package, which
// GNSDKERR_PACKAGE reads, so tests compare just this part.
constexpr gnsdk_uint32_t code(gnsdk_error_t error) {
    return GNSDKERR_ERROR_CODE(error);
}

// The service's catalogue page. Genre 3 has English names and German names, one of them empty;
// genre 4 has only a German name; there are no albums.
const char* const kCatalogue = R"({
  "genres": [ { "id": 3, "names": { "eng": ["Rock", "Alternative", "Indie Rock"],
                                     "ger": ["Rock", "Alternativ", ""] } },
              { "id": 4, "names": { "ger": ["Klassik"] } } ],
  "albums": [] })";

// Every test starts with the SDK loaded and the manager initialized, and ends with it shut down
// and no handle left alive.
class SdkManager : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        sdk_ = gnsdktest::loadSdk(&error);
        ASSERT_NE(sdk_, nullptr) << error;
        ASSERT_EQ(sdk_->initialize(&manager_), GNSDK_SUCCESS);
        ASSERT_NE(manager_, nullptr);
    }
    void TearDown() override {
        // gtest runs TearDown even when an ASSERT in SetUp ended it early, so a failed load must
        // not be dereferenced here.
        if (sdk_ == nullptr) return;
        // Failures are cleared first so that one a test armed cannot hit shutdown itself.
        sdk_->test_clear_failures();
        EXPECT_EQ(sdk_->shutdown(), GNSDK_SUCCESS);
        // This runs after shutdown, so any client, user or list a test did not release shows up
        // here and fails that test.
        EXPECT_EQ(sdk_->test_live_handles(nullptr), 0u) << "a handle was not released";
    }

    // An empty `url` leaves the service URL unset. Failures are EXPECTs rather than ASSERTs so
    // this helper can return a value; on failure it returns null.
    gnsdk_client_handle_t newClient(const std::string& url) {
        gnsdk_client_handle_t client = nullptr;
        EXPECT_EQ(sdk_->client_create("4419821", "6C21E0A1", "1.0", &client), GNSDK_SUCCESS);
        if (!url.empty()) {
            EXPECT_EQ(sdk_->client_option_set(client, GNSDK_CONFIG_SERVICE_URL, url.c_str()),
                      GNSDK_SUCCESS);
        }
        return client;
    }

    const Sdk* sdk_ = nullptr;
    gnsdk_manager_handle_t manager_ = nullptr;
};

// Re-initializing at the end is required because TearDown expects its own shutdown to succeed.
TEST_F(SdkManager, CallsBeforeInitializeAreRefused) {
    ASSERT_EQ(sdk_->shutdown(), GNSDK_SUCCESS);
    gnsdk_client_handle_t client = nullptr;
    EXPECT_EQ(code(sdk_->client_create("1", "2", "3", &client)), GNSDKERR_NotInited);
    EXPECT_EQ(client, nullptr);
    ASSERT_EQ(sdk_->initialize(&manager_), GNSDK_SUCCESS);
}

// An empty id and a null tag are refused, but a null version is accepted. An unknown option still
// fails with the manager's package in its code.
TEST_F(SdkManager, ClientsCheckTheirArgumentsAndOptions) {
    gnsdk_client_handle_t client = nullptr;
    EXPECT_EQ(code(sdk_->client_create("", "tag", "1", &client)), GNSDKERR_InvalidArg);
    EXPECT_EQ(code(sdk_->client_create("id", nullptr, "1", &client)), GNSDKERR_InvalidArg);
    EXPECT_EQ(client, nullptr);
    ASSERT_EQ(sdk_->client_create("id", "tag", nullptr, &client), GNSDK_SUCCESS);
    EXPECT_EQ(code(sdk_->client_option_set(client, "gnsdk_proxy_host", "x")), GNSDKERR_Unsupported);
    EXPECT_EQ(GNSDKERR_PACKAGE(sdk_->client_option_set(client, "x", "y")), GNSDKPKG_SDKMANAGER);
    EXPECT_EQ(sdk_->test_live_handles("gnsdk_client"), 1u);
    EXPECT_EQ(sdk_->client_release(client), GNSDK_SUCCESS);
    // The second release must see a stale handle and refuse it.
    EXPECT_EQ(code(sdk_->client_release(client)), GNSDKERR_HandleInvalid)
        << "a released handle is refused, not read";
}

TEST_F(SdkManager, AUserSurvivesSerialisation) {
    gnsdk_client_handle_t client = newClient("");
    gnsdk_user_handle_t user = nullptr;
    ASSERT_EQ(sdk_->user_register_new(client, &user), GNSDK_SUCCESS);
    gnsdk_cstr_t text = nullptr;
    ASSERT_EQ(sdk_->user_serialize(user, &text), GNSDK_SUCCESS);
    ASSERT_NE(text, nullptr);
    // The text is copied here because `text` is handed to the next serialize and may then point
    // elsewhere.
    const std::string saved = text;
    gnsdk_user_handle_t again = nullptr;
    ASSERT_EQ(sdk_->user_deserialize(saved.c_str(), &again), GNSDK_SUCCESS);
    ASSERT_EQ(sdk_->user_serialize(again, &text), GNSDK_SUCCESS);
    EXPECT_EQ(saved, text);
    // Text one character longer than a valid serialization must also count as bad data, not just
    // obvious garbage.
    const std::string tooLong = saved + "0";
    for (const char* bad : {"", "garbage", "kvgnsdk-user/1/zz", tooLong.c_str()}) {
        gnsdk_user_handle_t none = nullptr;
        EXPECT_EQ(code(sdk_->user_deserialize(bad, &none)), GNSDKERR_BadData) << bad;
        EXPECT_EQ(none, nullptr);
    }
    EXPECT_EQ(sdk_->user_release(again), GNSDK_SUCCESS);
    EXPECT_EQ(sdk_->user_release(user), GNSDK_SUCCESS);
    EXPECT_EQ(sdk_->client_release(client), GNSDK_SUCCESS);
}

TEST_F(SdkManager, LoggingAppendsToTheGivenFile) {
    kvtest::TempHome home;
    // The file has to hold something straight after enabling. A log path inside a folder that does
    // not exist must give an I/O error.
    EXPECT_EQ(sdk_->logging_enable(home.file("midf.log").c_str(), 255, 15, 0, 0, 1), GNSDK_SUCCESS);
    EXPECT_FALSE(kvtest::readFile(home.file("midf.log")).empty());
    EXPECT_EQ(
        code(sdk_->logging_enable(home.file("no/such/folder/midf.log").c_str(), 255, 15, 0, 0, 1)),
        GNSDKERR_IOError);
}

class GenreList : public SdkManager {
protected:
    void SetUp() override {
        SdkManager::SetUp();
        service_ =
            std::make_unique<kvservice::StandInService>(kvservice::StandInService::Options{});
        std::string error;
        ASSERT_TRUE(service_->start(&error)) << error;
        service_->setPage("/gcsp/1.0/catalogue", "application/json", kCatalogue);
        client_ = newClient(service_->baseUrl() + "/gcsp/1.0");
        ASSERT_EQ(sdk_->user_register_new(client_, &user_), GNSDK_SUCCESS);
    }
    // The user and client are released before the base TearDown, whose shutdown check would
    // otherwise count them as leaked.
    void TearDown() override {
        if (user_ != nullptr) {
            EXPECT_EQ(sdk_->user_release(user_), GNSDK_SUCCESS);
        }
        if (client_ != nullptr) {
            EXPECT_EQ(sdk_->client_release(client_), GNSDK_SUCCESS);
        }
        SdkManager::TearDown();
    }
    // Asks for the detailed US genre list in `language` for this fixture's client and user.
    gnsdk_error_t retrieve(const char* language, gnsdk_list_handle_t* list) {
        return sdk_->list_retrieve(GNSDK_LIST_TYPE_GENRES, language, GNSDK_LIST_REGION_US,
                                   GNSDK_LIST_DESCRIPTOR_DETAILED, client_, user_, nullptr, nullptr,
                                   list);
    }

    std::unique_ptr<kvservice::StandInService> service_;
    gnsdk_client_handle_t client_ = nullptr;
    gnsdk_user_handle_t user_ = nullptr;
};

TEST_F(GenreList, IsFetchedFromTheServicePerLanguage) {
    gnsdk_list_handle_t list = nullptr;
    ASSERT_EQ(retrieve("ger", &list), GNSDK_SUCCESS);
    ASSERT_NE(list, nullptr);
    EXPECT_GE(service_->pageRequests(), 1);
    EXPECT_EQ(sdk_->test_live_handles("gnsdk_list"), 1u);
    EXPECT_EQ(sdk_->list_release(list), GNSDK_SUCCESS);
    EXPECT_EQ(code(sdk_->list_release(list)), GNSDKERR_HandleInvalid);
}

TEST_F(GenreList, RefusesWhatItDoesNotServe) {
    gnsdk_list_handle_t list = nullptr;
    // Three refusals in turn: "english" is not an accepted language code, the moods list type is
    // unsupported, and a null user is an invalid handle. None of them sets `list`.
    EXPECT_EQ(code(retrieve("english", &list)), GNSDKERR_InvalidArg);
    EXPECT_EQ(code(sdk_->list_retrieve("list_type_moods", "eng", GNSDK_LIST_REGION_US,
                                       GNSDK_LIST_DESCRIPTOR_DETAILED, client_, user_, nullptr,
                                       nullptr, &list)),
              GNSDKERR_Unsupported);
    EXPECT_EQ(code(sdk_->list_retrieve(GNSDK_LIST_TYPE_GENRES, "eng", GNSDK_LIST_REGION_US,
                                       GNSDK_LIST_DESCRIPTOR_DETAILED, client_, nullptr, nullptr,
                                       nullptr, &list)),
              GNSDKERR_HandleInvalid);
    EXPECT_EQ(list, nullptr);
}

TEST_F(GenreList, FailsWhenTheServiceCannotBeHadOrAnswersBadly) {
    gnsdk_list_handle_t list = nullptr;
    // A 500 status means a communication failure and status 0 turns the failing off again.
    // Malformed JSON is bad data. A stopped service, or an ftp URL, also means a communication
    // failure.
    service_->setFailStatus(500);
    EXPECT_EQ(code(retrieve("eng", &list)), GNSDKERR_CommFailed);
    service_->setFailStatus(0);
    service_->setPage("/gcsp/1.0/catalogue", "application/json", "{ not json");
    EXPECT_EQ(code(retrieve("eng", &list)), GNSDKERR_BadData);
    const std::string url = service_->baseUrl() + "/gcsp/1.0";
    service_->stop();
    EXPECT_EQ(code(retrieve("eng", &list)), GNSDKERR_CommFailed) << url;
    ASSERT_EQ(sdk_->client_option_set(client_, GNSDK_CONFIG_SERVICE_URL, "ftp://127.0.0.1/x"),
              GNSDK_SUCCESS);
    EXPECT_EQ(code(retrieve("eng", &list)), GNSDKERR_CommFailed) << "only http, https and file";
    EXPECT_EQ(list, nullptr);
}

TEST_F(GenreList, AFileUrlReadsTheCatalogueFromAFolder) {
    kvtest::TempHome home;
    ASSERT_TRUE(kvtest::writeFile(home.file("catalogue"), kCatalogue));
    ASSERT_EQ(sdk_->client_option_set(client_, GNSDK_CONFIG_SERVICE_URL,
                                      ("file://" + home.path()).c_str()),
              GNSDK_SUCCESS);
    gnsdk_list_handle_t list = nullptr;
    ASSERT_EQ(retrieve("eng", &list), GNSDK_SUCCESS);
    EXPECT_EQ(sdk_->list_release(list), GNSDK_SUCCESS);
}

// The create lambda releases any client it gets, so the handle count stays at zero whichever way a
// call goes.
TEST_F(SdkManager, InjectedFailuresFireOnceAfterNOrAlways) {
    gnsdk_client_handle_t client = nullptr;
    const char* call = "gnsdk_sdkmanager_client_create";
    const gnsdk_error_t custom = 0x90800042u;
    auto create = [&] {
        gnsdk_client_handle_t c = nullptr;
        const gnsdk_error_t e = sdk_->client_create("id", "tag", "1", &c);
        if (c != nullptr) {
            EXPECT_EQ(sdk_->client_release(c), GNSDK_SUCCESS);
        }
        return e;
    };
    struct Case {
        int mode;
        gnsdk_uint32_t count;
        std::vector<bool> fails;  // per call
    };
    // Each row gives the expected outcome of each call after arming. FAIL_AFTER with count 2 lets
    // calls 0 and 1 succeed, fails call 2 and lets call 3 succeed. FAIL_ONCE fails only the first
    // call, and FAIL_ALWAYS fails every call until cleared.
    const Case cases[] = {
        {GNSDK_TEST_FAIL_ONCE, 0, {true, false, false}},
        {GNSDK_TEST_FAIL_AFTER, 2, {false, false, true, false}},
        {GNSDK_TEST_FAIL_ALWAYS, 0, {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(sdk_->test_fail(call, c.mode, c.count, custom), GNSDK_SUCCESS);
        for (size_t i = 0; i < c.fails.size(); ++i)
            EXPECT_EQ(create(), c.fails[i] ? custom : GNSDK_SUCCESS) << "call " << i;
        // Clearing between rows keeps one mode from carrying into the next.
        sdk_->test_clear_failures();
    }
    EXPECT_EQ(create(), GNSDK_SUCCESS);
    // The default failure carries the call's package.
    ASSERT_EQ(sdk_->test_fail(call, GNSDK_TEST_FAIL_ONCE, 0, 0), GNSDK_SUCCESS);
    const gnsdk_error_t e = sdk_->client_create("id", "tag", "1", &client);
    EXPECT_EQ(GNSDKERR_PACKAGE(e), GNSDKPKG_SDKMANAGER);
    EXPECT_NE(e, GNSDK_SUCCESS);
    EXPECT_EQ(client, nullptr);
    // Texts fail as null; unknown names and modes are refused.
    ASSERT_EQ(sdk_->test_fail("gnsdk_sdkmanager_get_version", GNSDK_TEST_FAIL_ONCE, 0, 0),
              GNSDK_SUCCESS);
    // get_version has no error return, so its injected failure shows as null text once and real
    // text on the next call.
    EXPECT_EQ(sdk_->get_version(), nullptr);
    EXPECT_NE(sdk_->get_version(), nullptr);
    EXPECT_EQ(code(sdk_->test_fail("gnsdk_no_such_call", GNSDK_TEST_FAIL_ONCE, 0, 0)),
              GNSDKERR_InvalidArg);
    // Mode 9 is not one of the modes, so arming it is refused.
    EXPECT_EQ(code(sdk_->test_fail(call, 9, 0, 0)), GNSDKERR_InvalidArg);
    // The call count goes up by one for every call to client_create, including calls the test made
    // earlier.
    const gnsdk_uint32_t before = sdk_->test_call_count(call);
    create();
    EXPECT_EQ(sdk_->test_call_count(call), before + 1);
}

}  // namespace
