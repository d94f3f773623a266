/*
 * Holds one function pointer for each SDK manager call, each MusicID-File call and each test
 * control, plus the two dlopen handles. Everything is null until loadSdk fills it. Callers reach
 * the libraries only through these pointers, so the libraries are exercised as a separately loaded
 * program would load them.
 */
#pragma once
// The SDK stand-in's two libraries loaded the way a program loads them
// (dlopen; the manager by name, MusicID-File by ordinal), with every call
// and the test controls as function pointers. Loaded once per process.
#include <string>

#include "platform/gnsdk/gnsdk_api.h"
#include "platform/gnsdk/gnsdk_test_control.h"

namespace gnsdktest {

struct Sdk {
    // Each manager field is found under "gnsdk_sdkmanager_" followed by its own name; for example,
    // client_create is gnsdk_sdkmanager_client_create.
    gnsdk_sdkmanager_initialize_fn initialize = nullptr;
    gnsdk_sdkmanager_shutdown_fn shutdown = nullptr;
    gnsdk_sdkmanager_get_version_fn get_version = nullptr;
    gnsdk_sdkmanager_logging_enable_fn logging_enable = nullptr;
    gnsdk_sdkmanager_client_create_fn client_create = nullptr;
    gnsdk_sdkmanager_client_option_set_fn client_option_set = nullptr;
    gnsdk_sdkmanager_client_release_fn client_release = nullptr;
    gnsdk_sdkmanager_user_deserialize_fn user_deserialize = nullptr;
    gnsdk_sdkmanager_user_register_new_fn user_register_new = nullptr;
    gnsdk_sdkmanager_user_serialize_fn user_serialize = nullptr;
    gnsdk_sdkmanager_user_release_fn user_release = nullptr;
    gnsdk_sdkmanager_list_retrieve_fn list_retrieve = nullptr;
    gnsdk_sdkmanager_list_get_display_string_by_gdo_fn list_get_display_string_by_gdo = nullptr;
    gnsdk_sdkmanager_list_release_fn list_release = nullptr;
    gnsdk_sdkmanager_gdo_get_context_fn gdo_get_context = nullptr;
    gnsdk_sdkmanager_gdo_child_count_fn gdo_child_count = nullptr;
    gnsdk_sdkmanager_gdo_child_get_fn gdo_child_get = nullptr;
    gnsdk_sdkmanager_gdo_value_get_fn gdo_value_get = nullptr;
    gnsdk_sdkmanager_gdo_release_fn gdo_release = nullptr;

    // These are found by ordinal, not by name. The midf_ prefix and the field names are local
    // labels only, and no symbol in the library matches them.
    gnsdk_musicidfile_initialize_fn midf_initialize = nullptr;
    gnsdk_musicidfile_shutdown_fn midf_shutdown = nullptr;
    gnsdk_musicidfile_handle_create_fn handle_create = nullptr;
    gnsdk_musicidfile_query_option_set_fn query_option_set = nullptr;
    gnsdk_musicidfile_fileinfo_create_fn fileinfo_create = nullptr;
    gnsdk_musicidfile_query_fileinfo_remove_fn fileinfo_remove = nullptr;
    gnsdk_musicidfile_query_fileinfo_get_by_filepath_fn get_by_filepath = nullptr;
    gnsdk_musicidfile_fileinfo_metadata_set_fn metadata_set = nullptr;
    gnsdk_musicidfile_fileinfo_metadata_get_fn metadata_get = nullptr;
    gnsdk_musicidfile_fileinfo_userdata_set_fn userdata_set = nullptr;
    gnsdk_musicidfile_fileinfo_userdata_get_fn userdata_get = nullptr;
    gnsdk_musicidfile_fileinfo_fingerprint_begin_fn fingerprint_begin = nullptr;
    gnsdk_musicidfile_fileinfo_fingerprint_write_fn fingerprint_write = nullptr;
    gnsdk_musicidfile_fileinfo_fingerprint_end_fn fingerprint_end = nullptr;
    gnsdk_musicidfile_libraryid_fn libraryid = nullptr;
    gnsdk_musicidfile_query_cancel_fn query_cancel = nullptr;
    gnsdk_musicidfile_query_wait_for_complete_fn wait_for_complete = nullptr;
    gnsdk_musicidfile_query_release_fn query_release = nullptr;

    // These are exported by the manager library under "gnsdk_test_" names. The tests use them to
    // arm and clear injected failures and to count calls, live handles and live threads.
    gnsdk_test_fail_fn test_fail = nullptr;
    gnsdk_test_clear_failures_fn test_clear_failures = nullptr;
    gnsdk_test_call_count_fn test_call_count = nullptr;
    gnsdk_test_live_handles_fn test_live_handles = nullptr;
    gnsdk_test_live_threads_fn test_live_threads = nullptr;

    // These are the handles dlopen returned. They are kept here so the libraries stay loaded while
    // the pointers above are in use.
    void* managerLibrary = nullptr;
    void* midfLibrary = nullptr;
};

// The loaded SDK; fails the calling test (and gives null) when a library or
// a call is missing.
const Sdk* loadSdk(std::string* error);

}  // namespace gnsdktest
