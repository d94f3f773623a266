/*
 * Loads the SDK manager and MusicID-File libraries from KV_GNSDK_DIR with dlopen and fills every
 * Sdk function pointer. Manager calls and test controls are found by symbol name with dlsym.
 * MusicID-File calls are found by ordinal, through the one table function that library exports by
 * name. The load stops at the first pointer it cannot find and leaves a message in `error`.
 * loadSdk runs the load once per process, keeps the outcome in statics, and gives every later
 * caller the same Sdk or the same error without trying again.
 */
#include "tests/platform/gnsdk/sdk_library.h"

#include <dlfcn.h>

#include <mutex>

namespace gnsdktest {
namespace {

// Looks `name` up with dlsym and casts the result to the field's pointer type. A null result sets
// *error to "missing <name>" and returns false, which ends the && chain in load.
template <typename Fn>
bool byName(void* library, const char* name, Fn* out, std::string* error) {
    *out = reinterpret_cast<Fn>(dlsym(library, name));
    if (*out == nullptr) *error = std::string("missing ") + name;
    return *out != nullptr;
}

// Asks the library's ordinal table for the call at `ordinal`. Null means no call sits there, and
// *error becomes, for example, "missing ordinal 7".
template <typename Fn>
bool byOrdinal(gnsdk_ordinal_export_fn table, gnsdk_uint32_t ordinal, Fn* out, std::string* error) {
    *out = reinterpret_cast<Fn>(table(ordinal));
    if (*out == nullptr) *error = "missing ordinal " + std::to_string(ordinal);
    return *out != nullptr;
}

// Fills `sdk` in a fixed order: both libraries, then the manager calls by name, then the ordinal
// table, then the MusicID-File calls. Fields before a failure stay set, but loadSdk hands out
// nothing in that case.
bool load(Sdk* sdk, std::string* error) {
    const std::string folder = KV_GNSDK_DIR;
    sdk->managerLibrary =
        dlopen((folder + "/" + GNSDK_SDKMANAGER_LIBRARY).c_str(), RTLD_NOW | RTLD_LOCAL);
    sdk->midfLibrary =
        dlopen((folder + "/" + GNSDK_MUSICIDFILE_LIBRARY).c_str(), RTLD_NOW | RTLD_LOCAL);
    // The message is dlerror's most recent failure, so when both libraries fail it describes the
    // MusicID-File one.
    if (sdk->managerLibrary == nullptr || sdk->midfLibrary == nullptr) {
        *error = dlerror();
        return false;
    }
    void* m = sdk->managerLibrary;
// Each lookup is joined by &&, so the first missing symbol stops the chain, its name is the one
// reported, and later fields stay null.
#define KV_BY_NAME(field, name) byName(m, name, &sdk->field, error)
    if (!(KV_BY_NAME(initialize, "gnsdk_sdkmanager_initialize") &&
          KV_BY_NAME(shutdown, "gnsdk_sdkmanager_shutdown") &&
          KV_BY_NAME(get_version, "gnsdk_sdkmanager_get_version") &&
          KV_BY_NAME(logging_enable, "gnsdk_sdkmanager_logging_enable") &&
          KV_BY_NAME(client_create, "gnsdk_sdkmanager_client_create") &&
          KV_BY_NAME(client_option_set, "gnsdk_sdkmanager_client_option_set") &&
          KV_BY_NAME(client_release, "gnsdk_sdkmanager_client_release") &&
          KV_BY_NAME(user_deserialize, "gnsdk_sdkmanager_user_deserialize") &&
          KV_BY_NAME(user_register_new, "gnsdk_sdkmanager_user_register_new") &&
          KV_BY_NAME(user_serialize, "gnsdk_sdkmanager_user_serialize") &&
          KV_BY_NAME(user_release, "gnsdk_sdkmanager_user_release") &&
          KV_BY_NAME(list_retrieve, "gnsdk_sdkmanager_list_retrieve") &&
          KV_BY_NAME(list_get_display_string_by_gdo,
                     "gnsdk_sdkmanager_list_get_display_string_by_gdo") &&
          KV_BY_NAME(list_release, "gnsdk_sdkmanager_list_release") &&
          KV_BY_NAME(gdo_get_context, "gnsdk_sdkmanager_gdo_get_context") &&
          KV_BY_NAME(gdo_child_count, "gnsdk_sdkmanager_gdo_child_count") &&
          KV_BY_NAME(gdo_child_get, "gnsdk_sdkmanager_gdo_child_get") &&
          KV_BY_NAME(gdo_value_get, "gnsdk_sdkmanager_gdo_value_get") &&
          KV_BY_NAME(gdo_release, "gnsdk_sdkmanager_gdo_release") &&
          KV_BY_NAME(test_fail, "gnsdk_test_fail") &&
          KV_BY_NAME(test_clear_failures, "gnsdk_test_clear_failures") &&
          KV_BY_NAME(test_call_count, "gnsdk_test_call_count") &&
          KV_BY_NAME(test_live_handles, "gnsdk_test_live_handles") &&
          KV_BY_NAME(test_live_threads, "gnsdk_test_live_threads")))
        return false;
#undef KV_BY_NAME
    // The table function itself is the only MusicID-File entry point taken by name.
    gnsdk_ordinal_export_fn table = nullptr;
    if (!byName(sdk->midfLibrary, GNSDK_ORDINAL_EXPORT_SYMBOL, &table, error)) return false;
    // MusicID-File exports nothing else by name.
    if (dlsym(sdk->midfLibrary, "gnsdk_musicidfile_libraryid") != nullptr) {
        *error = "MusicID-File exports a call by name";
        return false;
    }
// The ordinal constants come from gnsdk_api.h. The same short-circuit applies, so the first
// ordinal that gives null is the one named.
#define KV_BY_ORDINAL(field, ordinal) byOrdinal(table, ordinal, &sdk->field, error)
    return KV_BY_ORDINAL(midf_initialize, GNSDK_MIDF_ORDINAL_INITIALIZE) &&
           KV_BY_ORDINAL(midf_shutdown, GNSDK_MIDF_ORDINAL_SHUTDOWN) &&
           KV_BY_ORDINAL(handle_create, GNSDK_MIDF_ORDINAL_HANDLE_CREATE) &&
           KV_BY_ORDINAL(query_option_set, GNSDK_MIDF_ORDINAL_QUERY_OPTION_SET) &&
           KV_BY_ORDINAL(fileinfo_create, GNSDK_MIDF_ORDINAL_FILEINFO_CREATE) &&
           KV_BY_ORDINAL(fileinfo_remove, GNSDK_MIDF_ORDINAL_QUERY_FILEINFO_REMOVE) &&
           KV_BY_ORDINAL(get_by_filepath, GNSDK_MIDF_ORDINAL_QUERY_FILEINFO_GET_BY_FILEPATH) &&
           KV_BY_ORDINAL(metadata_set, GNSDK_MIDF_ORDINAL_FILEINFO_METADATA_SET) &&
           KV_BY_ORDINAL(metadata_get, GNSDK_MIDF_ORDINAL_FILEINFO_METADATA_GET) &&
           KV_BY_ORDINAL(userdata_set, GNSDK_MIDF_ORDINAL_FILEINFO_USERDATA_SET) &&
           KV_BY_ORDINAL(userdata_get, GNSDK_MIDF_ORDINAL_FILEINFO_USERDATA_GET) &&
           KV_BY_ORDINAL(fingerprint_begin, GNSDK_MIDF_ORDINAL_FILEINFO_FINGERPRINT_BEGIN) &&
           KV_BY_ORDINAL(fingerprint_write, GNSDK_MIDF_ORDINAL_FILEINFO_FINGERPRINT_WRITE) &&
           KV_BY_ORDINAL(fingerprint_end, GNSDK_MIDF_ORDINAL_FILEINFO_FINGERPRINT_END) &&
           KV_BY_ORDINAL(libraryid, GNSDK_MIDF_ORDINAL_LIBRARYID) &&
           KV_BY_ORDINAL(query_cancel, GNSDK_MIDF_ORDINAL_QUERY_CANCEL) &&
           KV_BY_ORDINAL(wait_for_complete, GNSDK_MIDF_ORDINAL_QUERY_WAIT_FOR_COMPLETE) &&
           KV_BY_ORDINAL(query_release, GNSDK_MIDF_ORDINAL_QUERY_RELEASE);
#undef KV_BY_ORDINAL
}

}  // namespace

// The Sdk is a function-local static, so the pointer stays valid for the rest of the process.
// Nothing here closes either library.
const Sdk* loadSdk(std::string* error) {
    static Sdk sdk;
    static std::string loadError;
    static bool loaded = false;
    static std::once_flag once;
    // call_once makes concurrent first callers wait for a single load. A failed load is never
    // retried: each later call copies the same stored message into *error.
    std::call_once(once, [] { loaded = load(&sdk, &loadError); });
    if (!loaded) {
        *error = loadError;
        return nullptr;
    }
    return &sdk;
}

}  // namespace gnsdktest
