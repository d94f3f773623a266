// The SDK manager: manager, clients, users, lists and data objects.
#include <cstdio>
#include <mutex>
#include <random>

#include "platform/gnsdk/catalogue/catalogue.h"
#include "platform/gnsdk/sdk/sdk_internal.h"

// Both libraries of the SDK define this same macro, so every exported entry point has C linkage
// and stays visible in the shared library.
#define GNSDK_EXPORT extern "C" __attribute__((visibility("default")))

// One instance exists at a time; initializations counts the calls to gnsdk_sdkmanager_initialize
// that have not yet been matched by a shutdown.
struct gnsdk_manager_s {
    int initializations = 0;
};

// Handed out by gnsdk_sdkmanager_client_create. Only serviceUrl changes after creation, so it is
// the only field behind the lock.
struct gnsdk_client_s {
    std::string clientId;
    std::string clientTag;
    std::string applicationVersion;
    std::mutex lock;  // guards serviceUrl
    std::string serviceUrl;
};

// Holds the text that gnsdk_sdkmanager_user_serialize returns, so that pointer stays valid until
// the user is released.
struct gnsdk_user_s {
    std::string serialized;
};

// Built whole by gnsdk_sdkmanager_list_retrieve and never changed after that. names maps a genre
// id to its texts, where index 0 is level 1, so display strings point into it until the list is
// released.
struct gnsdk_list_s {
    std::string language;
    std::map<int, std::vector<std::string>> names;  // genre id -> texts by level
};

// Each handle owns one reference to its node, so a child handed out by gdo_child_get keeps its
// node alive even after its parent handle is released.
struct gnsdk_gdo_s {
    std::shared_ptr<const gnsdk::GdoNode> node;
};

namespace gnsdk {
namespace {

constexpr uint32_t kPackage = GNSDKPKG_SDKMANAGER;
constexpr const char* kUserPrefix = "kvgnsdk-user/1/";

gnsdk_error_t fail(uint32_t code) {
    return makeError(kPackage, code);
}

// Holds the process-wide manager state. The handle is null whenever the manager is not
// initialised, and GNSDK_ENTER tests exactly that.
struct Manager {
    std::mutex lock;  // guards handle and logPath
    gnsdk_manager_s* handle = nullptr;
    std::string logPath;
};
// The instance is allocated once and never deleted, so calls made while statics are being
// destroyed still find it.
Manager& manager() {
    static Manager* const instance = new Manager;
    return *instance;
}

}  // namespace

// The path is copied under the lock and the file is written after the lock is released, so a slow
// write never blocks other threads on the manager lock. The file is opened and closed for every
// line.
void sdkLog(const std::string& line) {
    std::string path;
    {
        std::lock_guard<std::mutex> hold(manager().lock);
        path = manager().logPath;
    }
    // An empty path means logging is off, which is the case before logging_enable and again after
    // the last shutdown.
    if (path.empty()) return;
    if (FILE* file = std::fopen(path.c_str(), "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

namespace {

// Every call starts here: counted, maybe made to fail, and refused before
// the manager is initialised.
#define GNSDK_ENTER(name)                                           \
    do {                                                            \
        gnsdk_error_t injected_ = 0;                                \
        if (injectedFailure(name, kPackage, &injected_)) {          \
            sdkLog(std::string(name) + ": injected failure");       \
            return injected_;                                       \
        }                                                           \
        if (!managerInitialized()) return fail(GNSDKERR_NotInited); \
    } while (0)

// Registers a new object and hands it out as a handle.
template <typename T>
gnsdk_error_t handOut(T* object, HandleKind kind, T** out) {
    // The object is registered before the caller sees it, so any call made with the new handle
    // already passes isLiveHandle.
    registerHandle(object, kind);
    *out = object;
    return GNSDK_SUCCESS;
}

// Releases a live handle of the kind; a released or foreign one is refused.
template <typename T>
gnsdk_error_t release(T* handle, HandleKind kind) {
    // The kind is checked as well as liveness. For example, a user handle passed to client_release
    // is refused with HandleInvalid and stays live instead of being deleted as the wrong type.
    if (!isLiveHandle(handle, kind)) return fail(GNSDKERR_HandleInvalid);
    unregisterHandle(handle);
    delete handle;
    return GNSDK_SUCCESS;
}

}  // namespace

// Takes the manager lock, so the result only describes the moment of the call.
bool managerInitialized() {
    std::lock_guard<std::mutex> hold(manager().lock);
    return manager().handle != nullptr;
}

// Returns an empty string for a dead handle, and fetchCatalogueText then reports that no service
// URL is set.
std::string clientServiceUrl(gnsdk_client_handle_t client) {
    if (!isLiveHandle(client, HandleKind::Client)) return std::string();
    std::lock_guard<std::mutex> hold(client->lock);
    return client->serviceUrl;
}

// The node is shared and not copied. The caller owns the new handle and must release it.
gnsdk_gdo_handle_t newGdo(std::shared_ptr<const GdoNode> node) {
    auto* gdo = new gnsdk_gdo_s{std::move(node)};
    registerHandle(gdo, HandleKind::Gdo);
    return gdo;
}

// The result is dropped, so releasing a handle that is not live does nothing here.
void releaseGdo(gnsdk_gdo_handle_t gdo) {
    release(gdo, HandleKind::Gdo);
}

}  // namespace gnsdk

using namespace gnsdk;

// This call does not use GNSDK_ENTER, because that macro refuses every call made before
// initialisation. It still counts the call and honours injected failures.
GNSDK_EXPORT gnsdk_error_t gnsdk_sdkmanager_initialize(gnsdk_manager_handle_t* p_manager) {
    gnsdk_error_t injected = 0;
    if (injectedFailure("gnsdk_sdkmanager_initialize", kPackage, &injected)) return injected;
    if (p_manager == nullptr) return fail(GNSDKERR_InvalidArg);
    std::lock_guard<std::mutex> hold(manager().lock);
    // Calls are reference counted. Two initialize calls return the same handle with a count of 2,
    // and only the second shutdown frees it.
    if (manager().handle == nullptr) {
        manager().handle = new gnsdk_manager_s;
        registerHandle(manager().handle, HandleKind::Manager);
    }
    // Every successful initialize raises the count, including the first.
    ++manager().handle->initializations;
    *p_manager = manager().handle;
    return GNSDK_SUCCESS;
}

// Each shutdown lowers the count. At zero the handle is unregistered and freed, and the log path
// is cleared, so a later initialize starts with logging off.
GNSDK_EXPORT gnsdk_error_t gnsdk_sdkmanager_shutdown(void) {
    GNSDK_ENTER("gnsdk_sdkmanager_shutdown");
    std::lock_guard<std::mutex> hold(manager().lock);
    if (--manager().handle->initializations == 0) {
        unregisterHandle(manager().handle);
        delete manager().handle;
        manager().handle = nullptr;
        manager().logPath.clear();
    }
    return GNSDK_SUCCESS;
}

// When a failure is injected it returns null, because a string result has no room for an error
// code.
GNSDK_EXPORT gnsdk_cstr_t gnsdk_sdkmanager_get_version(void) {
    gnsdk_error_t injected = 0;
    if (injectedFailure("gnsdk_sdkmanager_get_version", kPackage, &injected)) return nullptr;
    return "3.0.0-standin";
}

// Returns the date this file was compiled, or null when a failure is injected.
GNSDK_EXPORT gnsdk_cstr_t gnsdk_sdkmanager_get_build_date(void) {
    gnsdk_error_t injected = 0;
    if (injectedFailure("gnsdk_sdkmanager_get_build_date", kPackage, &injected)) return nullptr;
    return __DATE__;
}

// All parameters except the path are accepted and ignored.
GNSDK_EXPORT gnsdk_error_t gnsdk_sdkmanager_logging_enable(gnsdk_cstr_t log_file_path,
                                                           gnsdk_uint32_t, gnsdk_uint32_t,
                                                           gnsdk_uint32_t, uint64_t, gnsdk_bool_t) {
    GNSDK_ENTER("gnsdk_sdkmanager_logging_enable");
    if (log_file_path == nullptr || *log_file_path == '\0') return fail(GNSDKERR_InvalidArg);
    // The file is opened once in append mode so that an unwritable path fails here with IOError
    // and is never stored.
    FILE* file = std::fopen(log_file_path, "a");
    if (file == nullptr) return fail(GNSDKERR_IOError);
    std::fclose(file);
    {
        std::lock_guard<std::mutex> hold(manager().lock);
        manager().logPath = log_file_path;
    }
    // Called after the scoped lock is released, because sdkLog takes the same non-recursive mutex
    // and would deadlock if it were still held.
    sdkLog("logging enabled");
    return GNSDK_SUCCESS;
}

GNSDK_EXPORT gnsdk_error_t gnsdk_sdkmanager_client_create(gnsdk_cstr_t client_id,
                                                          gnsdk_cstr_t client_tag,
                                                          gnsdk_cstr_t application_version,
                                                          gnsdk_client_handle_t* p_client) {
    // The output is cleared before the arguments are checked, so a failed call never leaves a
    // stale handle in *p_client.
    GNSDK_ENTER("gnsdk_sdkmanager_client_create");
    if (p_client == nullptr) return fail(GNSDKERR_InvalidArg);
    *p_client = nullptr;
    if (client_id == nullptr || *client_id == '\0' || client_tag == nullptr || *client_tag == '\0')
        return fail(GNSDKERR_InvalidArg);
    auto* client = new gnsdk_client_s;
    client->clientId = client_id;
    client->clientTag = client_tag;
    // A null application version is stored as an empty string.
    client->applicationVersion = application_version != nullptr ? application_version : "";
    return handOut(client, HandleKind::Client, p_client);
}

// Only the service-URL key is supported; any other key gets Unsupported. A later set replaces the
// earlier URL.
GNSDK_EXPORT gnsdk_error_t gnsdk_sdkmanager_client_option_set(gnsdk_client_handle_t client,
                                                              gnsdk_cstr_t option_key,
                                                              gnsdk_cstr_t option_value) {
    GNSDK_ENTER("gnsdk_sdkmanager_client_option_set");
    if (!isLiveHandle(client, HandleKind::Client)) return fail(GNSDKERR_HandleInvalid);
    if (option_key == nullptr || option_value == nullptr) return fail(GNSDKERR_InvalidArg);
    if (std::string(option_key) != GNSDK_CONFIG_SERVICE_URL) return fail(GNSDKERR_Unsupported);
    // The lock is needed because clientServiceUrl may read the URL from another thread during
    // list_retrieve.
    std::lock_guard<std::mutex> hold(client->lock);
    client->serviceUrl = option_value;
    return GNSDK_SUCCESS;
}

GNSDK_EXPORT gnsdk_error_t gnsdk_sdkmanager_client_release(gnsdk_client_handle_t client) {
    GNSDK_ENTER("gnsdk_sdkmanager_client_release");
    return release(client, HandleKind::Client);
}

GNSDK_EXPORT gnsdk_error_t gnsdk_sdkmanager_user_deserialize(gnsdk_cstr_t serialized_user,
                                                             gnsdk_user_handle_t* p_user) {
    // Accepts only the format that user_register_new produces: the fixed prefix followed by
    // exactly 32 hexadecimal digits. Anything else is BadData.
    GNSDK_ENTER("gnsdk_sdkmanager_user_deserialize");
    if (serialized_user == nullptr || p_user == nullptr) return fail(GNSDKERR_InvalidArg);
    *p_user = nullptr;
    const std::string text = serialized_user;
    const std::string prefix = kUserPrefix;
    // The prefix, then 32 hex digits.
    bool valid = text.size() == prefix.size() + 32 && text.compare(0, prefix.size(), prefix) == 0;
    // The cast to unsigned char keeps std::isxdigit defined for bytes above 0x7F.
    for (size_t i = prefix.size(); valid && i < text.size(); ++i)
        valid = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
    if (!valid) return fail(GNSDKERR_BadData);
    auto* user = new gnsdk_user_s{text};
    return handOut(user, HandleKind::User, p_user);
}

GNSDK_EXPORT gnsdk_error_t gnsdk_sdkmanager_user_register_new(gnsdk_client_handle_t client,
                                                              gnsdk_user_handle_t* p_user) {
    // The output is cleared before the client is checked, so it is null on every failure path.
    GNSDK_ENTER("gnsdk_sdkmanager_user_register_new");
    if (p_user == nullptr) return fail(GNSDKERR_InvalidArg);
    *p_user = nullptr;
    if (!isLiveHandle(client, HandleKind::Client)) return fail(GNSDKERR_HandleInvalid);
    // Four random 32-bit values, each printed as 8 zero-padded hex digits, give the 32 digits that
    // user_deserialize requires.
    std::random_device random;
    std::string text = kUserPrefix;
    // The buffer is 9 bytes: 8 digits plus the terminating NUL that snprintf writes.
    char digits[9];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(digits, sizeof digits, "%08x", unsigned(random()));
        text += digits;
    }
    auto* user = new gnsdk_user_s{text};
    return handOut(user, HandleKind::User, p_user);
}

GNSDK_EXPORT gnsdk_error_t gnsdk_sdkmanager_user_serialize(gnsdk_user_handle_t user,
                                                           gnsdk_cstr_t* p_serialized_user) {
    // The returned pointer refers to the user's own string and is valid until user_release.
    GNSDK_ENTER("gnsdk_sdkmanager_user_serialize");
    if (p_serialized_user == nullptr) return fail(GNSDKERR_InvalidArg);
    *p_serialized_user = nullptr;
    if (!isLiveHandle(user, HandleKind::User)) return fail(GNSDKERR_HandleInvalid);
    *p_serialized_user = user->serialized.c_str();
    return GNSDK_SUCCESS;
}

GNSDK_EXPORT gnsdk_error_t gnsdk_sdkmanager_user_release(gnsdk_user_handle_t user) {
    GNSDK_ENTER("gnsdk_sdkmanager_user_release");
    return release(user, HandleKind::User);
}

GNSDK_EXPORT gnsdk_error_t gnsdk_sdkmanager_list_retrieve(
    gnsdk_cstr_t list_type, gnsdk_cstr_t language, gnsdk_cstr_t region, gnsdk_cstr_t descriptor,
    gnsdk_client_handle_t client, gnsdk_user_handle_t user, const void*, const void*,
    gnsdk_list_handle_t* p_list) {
    // Handles are checked before the string arguments, so a dead client with a null language
    // reports HandleInvalid.
    GNSDK_ENTER("gnsdk_sdkmanager_list_retrieve");
    if (p_list == nullptr) return fail(GNSDKERR_InvalidArg);
    *p_list = nullptr;
    if (!isLiveHandle(client, HandleKind::Client) || !isLiveHandle(user, HandleKind::User))
        return fail(GNSDKERR_HandleInvalid);
    if (list_type == nullptr || language == nullptr || region == nullptr || descriptor == nullptr)
        return fail(GNSDKERR_InvalidArg);
    // Only the genres list with the US region and the detailed descriptor is served; every other
    // combination gets Unsupported.
    if (std::string(list_type) != GNSDK_LIST_TYPE_GENRES ||
        std::string(region) != GNSDK_LIST_REGION_US ||
        std::string(descriptor) != GNSDK_LIST_DESCRIPTOR_DETAILED)
        return fail(GNSDKERR_Unsupported);
    const std::string code = language;
    // Only the length of the language code is checked. It is then used as a key into each genre's
    // names.
    if (code.size() != 3) return fail(GNSDKERR_InvalidArg);

    std::string text;
    std::string reason;
    // The catalogue is fetched and parsed again on every call. Any fetch failure is reported as
    // CommFailed, and the reason goes only to the log.
    if (!fetchCatalogueText(clientServiceUrl(client), &text, &reason)) {
        sdkLog("list_retrieve: " + reason);
        return fail(GNSDKERR_CommFailed);
    }
    Catalogue catalogue;
    if (!parseCatalogue(text, &catalogue, &reason)) {
        sdkLog("list_retrieve: bad catalogue: " + reason);
        return fail(GNSDKERR_BadData);
    }
    auto* list = new gnsdk_list_s;
    list->language = code;
    // A genre with texts in neither the requested language nor English gets no entry, so display
    // lookups for it return NotFound.
    for (const CatalogueGenre& genre : catalogue.genres) {
        // A genre without texts in the language shows its English ones.
        auto names = genre.names.find(code);
        if (names == genre.names.end()) names = genre.names.find("eng");
        if (names != genre.names.end()) list->names[genre.id] = names->second;
    }
    return handOut(list, HandleKind::List, p_list);
}

GNSDK_EXPORT gnsdk_error_t gnsdk_sdkmanager_list_get_display_string_by_gdo(
    gnsdk_list_handle_t list, gnsdk_gdo_handle_t gdo, gnsdk_uint32_t ordinal, gnsdk_uint32_t level,
    gnsdk_cstr_t* p_display) {
    // Resolves a data object's genre id to the list's text at the given level.
    GNSDK_ENTER("gnsdk_sdkmanager_list_get_display_string_by_gdo");
    if (p_display == nullptr) return fail(GNSDKERR_InvalidArg);
    *p_display = nullptr;
    if (!isLiveHandle(list, HandleKind::List) || !isLiveHandle(gdo, HandleKind::Gdo))
        return fail(GNSDKERR_HandleInvalid);
    // Levels run from 1 to 3. Level 2 reads index 1 of the genre's texts.
    if (level < 1 || level > 3) return fail(GNSDKERR_InvalidArg);
    // Only the first ordinal exists, and a node with genre 0 has no genre.
    if (ordinal != 1 || gdo->node->genre == 0) return fail(GNSDKERR_NotFound);
    const auto names = list->names.find(gdo->node->genre);
    // The size check comes before indexing. For example, level 3 on a genre with only two texts
    // returns NotFound instead of reading past the end. An empty text also counts as not found.
    if (names == list->names.end() || names->second.size() < level ||
        names->second[level - 1].empty())
        return fail(GNSDKERR_NotFound);
    *p_display = names->second[level - 1].c_str();
    return GNSDK_SUCCESS;
}

GNSDK_EXPORT gnsdk_error_t gnsdk_sdkmanager_list_release(gnsdk_list_handle_t list) {
    GNSDK_ENTER("gnsdk_sdkmanager_list_release");
    return release(list, HandleKind::List);
}

GNSDK_EXPORT gnsdk_error_t gnsdk_sdkmanager_gdo_get_context(gnsdk_gdo_handle_t gdo,
                                                            gnsdk_cstr_t* p_context) {
    // The context pointer stays valid while any handle to the node exists.
    GNSDK_ENTER("gnsdk_sdkmanager_gdo_get_context");
    if (p_context == nullptr) return fail(GNSDKERR_InvalidArg);
    *p_context = nullptr;
    if (!isLiveHandle(gdo, HandleKind::Gdo)) return fail(GNSDKERR_HandleInvalid);
    *p_context = gdo->node->context.c_str();
    return GNSDK_SUCCESS;
}

GNSDK_EXPORT gnsdk_error_t gnsdk_sdkmanager_gdo_child_count(gnsdk_gdo_handle_t gdo,
                                                            gnsdk_cstr_t child_context,
                                                            gnsdk_uint32_t,
                                                            gnsdk_uint32_t* p_count) {
    // The unnamed argument is ignored. Only children whose context matches exactly are counted,
    // and *p_count stays 0 on failure after the arguments are checked.
    GNSDK_ENTER("gnsdk_sdkmanager_gdo_child_count");
    if (p_count == nullptr || child_context == nullptr) return fail(GNSDKERR_InvalidArg);
    *p_count = 0;
    if (!isLiveHandle(gdo, HandleKind::Gdo)) return fail(GNSDKERR_HandleInvalid);
    for (const auto& child : gdo->node->children)
        if (child->context == child_context) ++*p_count;
    return GNSDK_SUCCESS;
}

GNSDK_EXPORT gnsdk_error_t gnsdk_sdkmanager_gdo_child_get(gnsdk_gdo_handle_t gdo,
                                                          gnsdk_cstr_t child_context,
                                                          gnsdk_uint32_t ordinal, gnsdk_uint32_t,
                                                          gnsdk_gdo_handle_t* p_child) {
    // The ordinal is 1-based and counts only children of the matching context. With children A, B,
    // A, ordinal 2 for A returns the third child. Ordinal 0 never matches and gets NotFound.
    GNSDK_ENTER("gnsdk_sdkmanager_gdo_child_get");
    if (p_child == nullptr || child_context == nullptr) return fail(GNSDKERR_InvalidArg);
    *p_child = nullptr;
    if (!isLiveHandle(gdo, HandleKind::Gdo)) return fail(GNSDKERR_HandleInvalid);
    gnsdk_uint32_t seen = 0;
    for (const auto& child : gdo->node->children) {
        if (child->context != child_context) continue;
        if (++seen == ordinal) {
            *p_child = newGdo(child);
            return GNSDK_SUCCESS;
        }
    }
    return fail(GNSDKERR_NotFound);
}

GNSDK_EXPORT gnsdk_error_t gnsdk_sdkmanager_gdo_value_get(gnsdk_gdo_handle_t gdo,
                                                          gnsdk_cstr_t value_key,
                                                          gnsdk_uint32_t ordinal, gnsdk_uint32_t,
                                                          gnsdk_cstr_t* p_value) {
    // Each key holds exactly one value, so only ordinal 1 can succeed. The pointer stays valid
    // while any handle to the node exists.
    GNSDK_ENTER("gnsdk_sdkmanager_gdo_value_get");
    if (p_value == nullptr || value_key == nullptr) return fail(GNSDKERR_InvalidArg);
    *p_value = nullptr;
    if (!isLiveHandle(gdo, HandleKind::Gdo)) return fail(GNSDKERR_HandleInvalid);
    const auto found = gdo->node->values.find(value_key);
    if (ordinal != 1 || found == gdo->node->values.end()) return fail(GNSDKERR_NotFound);
    *p_value = found->second.c_str();
    return GNSDK_SUCCESS;
}

// Releasing only drops this handle's reference; the node itself lives on while other handles share
// it.
GNSDK_EXPORT gnsdk_error_t gnsdk_sdkmanager_gdo_release(gnsdk_gdo_handle_t gdo) {
    GNSDK_ENTER("gnsdk_sdkmanager_gdo_release");
    return release(gdo, HandleKind::Gdo);
}
