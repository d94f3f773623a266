// The manager library's shared state: handle registry, injected failures,
// the service fetch, and the test controls that read them.
#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "platform/gnsdk/gnsdk_test_control.h"
#include "platform/gnsdk/sdk/sdk_internal.h"

#define GNSDK_EXPORT extern "C" __attribute__((visibility("default")))

namespace gnsdk {
namespace {

// Maps each live handle's address to its kind. The address is used only as a key and is never
// dereferenced.
struct Registry {
    std::mutex lock;  // guards handles
    std::unordered_map<const void*, HandleKind> handles;
};
Registry& registry() {
    static Registry* const instance = new Registry;  // outlives every static destructor
    return *instance;
}

// Counts the threads reported through threadStarted and threadEnded, and is read by
// gnsdk_test_live_threads. Being atomic, it needs no lock.
std::atomic<uint32_t> liveThreads{0};

// mode is one of the GNSDK_TEST_FAIL modes. An error of 0 makes injectedFailure use IOError in the
// calling library's package.
struct FailureRule {
    int mode = 0;
    uint32_t remaining = 0;  // calls that still work (after N)
    gnsdk_error_t error = 0;
};
// calls counts every entry by call name, and a rule that fires is not reset by that. rules holds
// at most one rule per name.
struct Failures {
    std::mutex lock;  // guards rules and calls
    std::unordered_map<std::string, FailureRule> rules;
    std::unordered_map<std::string, uint32_t> calls;
};
Failures& failures() {
    static Failures* const instance = new Failures;
    return *instance;
}

// These are the kind names that gnsdk_test_live_handles compares against.
const char* kindName(HandleKind kind) {
    switch (kind) {
        case HandleKind::Manager:
            return "gnsdk_manager";
        case HandleKind::Client:
            return "gnsdk_client";
        case HandleKind::User:
            return "gnsdk_user";
        case HandleKind::List:
            return "gnsdk_list";
        case HandleKind::Gdo:
            return "gnsdk_gdo";
        case HandleKind::Query:
            return "gnsdk_musicidfile_query";
        case HandleKind::FileInfo:
            return "gnsdk_musicidfile_fileinfo";
    }
    return "";
}

// Every call of both libraries, so a test naming one that does not exist is told.
const char* const kCallNames[] = {
    "gnsdk_sdkmanager_initialize",
    "gnsdk_sdkmanager_shutdown",
    "gnsdk_sdkmanager_get_version",
    "gnsdk_sdkmanager_get_build_date",
    "gnsdk_sdkmanager_logging_enable",
    "gnsdk_sdkmanager_client_create",
    "gnsdk_sdkmanager_client_option_set",
    "gnsdk_sdkmanager_client_release",
    "gnsdk_sdkmanager_user_deserialize",
    "gnsdk_sdkmanager_user_register_new",
    "gnsdk_sdkmanager_user_serialize",
    "gnsdk_sdkmanager_user_release",
    "gnsdk_sdkmanager_list_retrieve",
    "gnsdk_sdkmanager_list_get_display_string_by_gdo",
    "gnsdk_sdkmanager_list_release",
    "gnsdk_sdkmanager_gdo_get_context",
    "gnsdk_sdkmanager_gdo_child_count",
    "gnsdk_sdkmanager_gdo_child_get",
    "gnsdk_sdkmanager_gdo_value_get",
    "gnsdk_sdkmanager_gdo_release",
    "gnsdk_musicidfile_initialize",
    "gnsdk_musicidfile_shutdown",
    "gnsdk_musicidfile_get_version",
    "gnsdk_musicidfile_get_build_date",
    "gnsdk_musicidfile_handle_create",
    "gnsdk_musicidfile_query_option_set",
    "gnsdk_musicidfile_fileinfo_create",
    "gnsdk_musicidfile_query_fileinfo_remove",
    "gnsdk_musicidfile_query_fileinfo_get_by_filepath",
    "gnsdk_musicidfile_fileinfo_metadata_set",
    "gnsdk_musicidfile_fileinfo_metadata_get",
    "gnsdk_musicidfile_fileinfo_userdata_set",
    "gnsdk_musicidfile_fileinfo_userdata_get",
    "gnsdk_musicidfile_fileinfo_fingerprint_begin",
    "gnsdk_musicidfile_fileinfo_fingerprint_write",
    "gnsdk_musicidfile_fileinfo_fingerprint_end",
    "gnsdk_musicidfile_libraryid",
    "gnsdk_musicidfile_query_cancel",
    "gnsdk_musicidfile_query_wait_for_complete",
    "gnsdk_musicidfile_query_release",
};

// A linear scan over kCallNames, so a call name missing from that table cannot be given a rule.
bool knownCall(const std::string& name) {
    for (const char* known : kCallNames)
        if (name == known) return true;
    return false;
}

// curl write callback. Returning the full size tells curl that every byte was taken; any other
// value would abort the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

}  // namespace

// Registering an address again overwrites its kind, so memory reused after a delete can be
// registered as a different kind.
void registerHandle(const void* handle, HandleKind kind) {
    std::lock_guard<std::mutex> hold(registry().lock);
    registry().handles[handle] = kind;
}

void unregisterHandle(const void* handle) {
    std::lock_guard<std::mutex> hold(registry().lock);
    registry().handles.erase(handle);
}

// A null handle is refused without taking the lock.
bool isLiveHandle(const void* handle, HandleKind kind) {
    if (handle == nullptr) return false;
    std::lock_guard<std::mutex> hold(registry().lock);
    const auto found = registry().handles.find(handle);
    return found != registry().handles.end() && found->second == kind;
}

void threadStarted() {
    ++liveThreads;
}

void threadEnded() {
    --liveThreads;
}

// The call is counted before the rules are consulted, so failed calls count too. With FAIL_AFTER
// and a count of 2, calls 1 and 2 pass, call 3 fails, and the rule is then erased. Every mode
// except FAIL_ALWAYS is erased once it fires.
bool injectedFailure(const char* call, uint32_t package, gnsdk_error_t* error) {
    Failures& f = failures();
    std::lock_guard<std::mutex> hold(f.lock);
    ++f.calls[call];
    const auto found = f.rules.find(call);
    if (found == f.rules.end()) return false;
    FailureRule& rule = found->second;
    if (rule.mode == GNSDK_TEST_FAIL_AFTER && rule.remaining > 0) {
        --rule.remaining;
        return false;
    }
    *error = rule.error != 0 ? rule.error : makeError(package, GNSDKERR_IOError);
    if (rule.mode != GNSDK_TEST_FAIL_ALWAYS) f.rules.erase(found);
    return true;
}

bool fetchCatalogueText(const std::string& serviceUrl, std::string* text, std::string* reason) {
    // The output is cleared first, so a failure before the transfer leaves it empty.
    text->clear();
    if (serviceUrl.empty()) {
        *reason = "no service URL";
        return false;
    }
    static std::once_flag curlReady;
    // curl_global_init is not thread-safe, so call_once runs it exactly once, even when several
    // threads fetch at the same time.
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        *reason = "no HTTP client";
        return false;
    }
    std::string url = serviceUrl;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/catalogue";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Only http, https and file URLs can be fetched.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file");
    // Turns off curl's use of signals, which matters because this function runs on several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 60000L);
    // Turns HTTP error statuses into a failed transfer, so an error page is never returned as
    // catalogue text.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // The loopback service stand-in has a certificate of its own making.
    if (const char* trusted = std::getenv("KIVORO_GNSDK_CA_FILE"); trusted != nullptr && *trusted)
        curl_easy_setopt(curl, CURLOPT_CAINFO, trusted);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, text);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
        *reason = url + ": " + curl_easy_strerror(rc);
        return false;
    }
    return true;
}

}  // namespace gnsdk

using namespace gnsdk;

// Replaces any earlier rule for the same call. The count is kept only for FAIL_AFTER, and an
// unknown call name or mode is refused with InvalidArg.
GNSDK_EXPORT gnsdk_error_t gnsdk_test_fail(gnsdk_cstr_t call_name, int mode, gnsdk_uint32_t count,
                                           gnsdk_error_t error) {
    if (call_name == nullptr || !knownCall(call_name) || mode < GNSDK_TEST_FAIL_ONCE ||
        mode > GNSDK_TEST_FAIL_ALWAYS)
        return makeError(GNSDKPKG_SDKMANAGER, GNSDKERR_InvalidArg);
    Failures& f = failures();
    std::lock_guard<std::mutex> hold(f.lock);
    f.rules[call_name] = FailureRule{mode, mode == GNSDK_TEST_FAIL_AFTER ? count : 0, error};
    return GNSDK_SUCCESS;
}

// Clears the rules only; the call counts stay.
GNSDK_EXPORT void gnsdk_test_clear_failures(void) {
    Failures& f = failures();
    std::lock_guard<std::mutex> hold(f.lock);
    f.rules.clear();
}

// Returns 0 for a null name and for a call never made.
GNSDK_EXPORT gnsdk_uint32_t gnsdk_test_call_count(gnsdk_cstr_t call_name) {
    if (call_name == nullptr) return 0;
    Failures& f = failures();
    std::lock_guard<std::mutex> hold(f.lock);
    const auto found = f.calls.find(call_name);
    return found == f.calls.end() ? 0 : found->second;
}

// A null kind counts every live handle. A kind name matching no kindName result counts none.
GNSDK_EXPORT gnsdk_uint32_t gnsdk_test_live_handles(gnsdk_cstr_t kind) {
    std::lock_guard<std::mutex> hold(registry().lock);
    gnsdk_uint32_t count = 0;
    for (const auto& [handle, handleKind] : registry().handles)
        if (kind == nullptr || std::string(kind) == kindName(handleKind)) ++count;
    return count;
}

GNSDK_EXPORT gnsdk_uint32_t gnsdk_test_live_threads(void) {
    return liveThreads.load();
}
