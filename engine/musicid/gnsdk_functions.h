#pragma once
// The identification SDK's calls as the engine makes them: one table of
// function pointers, filled by binding the SDK's two libraries at run time
// (the manager's functions by name, MusicID-File's by ordinal). The engine
// calls only through a table, so tests can hand it one of their own.
//
// Threads: the bound table is made once, under a lock, on first use, and is
// read-only afterwards; the libraries stay loaded until exit.
#include <string>

#include "platform/gnsdk/gnsdk_api.h"

struct GnsdkFunctions {
    // SDK manager
    gnsdk_sdkmanager_initialize_fn sdkmanager_initialize = nullptr;
    gnsdk_sdkmanager_shutdown_fn sdkmanager_shutdown = nullptr;
    gnsdk_sdkmanager_get_version_fn sdkmanager_get_version = nullptr;
    gnsdk_sdkmanager_get_build_date_fn sdkmanager_get_build_date = nullptr;
    gnsdk_sdkmanager_logging_enable_fn sdkmanager_logging_enable = nullptr;
    gnsdk_sdkmanager_client_create_fn sdkmanager_client_create = nullptr;
    gnsdk_sdkmanager_client_option_set_fn sdkmanager_client_option_set = nullptr;
    gnsdk_sdkmanager_client_release_fn sdkmanager_client_release = nullptr;
    gnsdk_sdkmanager_user_deserialize_fn sdkmanager_user_deserialize = nullptr;
    gnsdk_sdkmanager_user_register_new_fn sdkmanager_user_register_new = nullptr;
    gnsdk_sdkmanager_user_serialize_fn sdkmanager_user_serialize = nullptr;
    gnsdk_sdkmanager_user_release_fn sdkmanager_user_release = nullptr;
    gnsdk_sdkmanager_list_retrieve_fn sdkmanager_list_retrieve = nullptr;
    gnsdk_sdkmanager_list_get_display_string_by_gdo_fn sdkmanager_list_get_display_string_by_gdo =
        nullptr;
    gnsdk_sdkmanager_list_release_fn sdkmanager_list_release = nullptr;
    gnsdk_sdkmanager_gdo_get_context_fn sdkmanager_gdo_get_context = nullptr;
    gnsdk_sdkmanager_gdo_child_count_fn sdkmanager_gdo_child_count = nullptr;
    gnsdk_sdkmanager_gdo_child_get_fn sdkmanager_gdo_child_get = nullptr;
    gnsdk_sdkmanager_gdo_value_get_fn sdkmanager_gdo_value_get = nullptr;
    gnsdk_sdkmanager_gdo_release_fn sdkmanager_gdo_release = nullptr;

    // MusicID-File
    gnsdk_musicidfile_initialize_fn musicidfile_initialize = nullptr;
    gnsdk_musicidfile_shutdown_fn musicidfile_shutdown = nullptr;
    gnsdk_musicidfile_get_version_fn musicidfile_get_version = nullptr;
    gnsdk_musicidfile_get_build_date_fn musicidfile_get_build_date = nullptr;
    gnsdk_musicidfile_handle_create_fn musicidfile_handle_create = nullptr;
    gnsdk_musicidfile_query_option_set_fn musicidfile_query_option_set = nullptr;
    gnsdk_musicidfile_fileinfo_create_fn musicidfile_fileinfo_create = nullptr;
    gnsdk_musicidfile_query_fileinfo_remove_fn musicidfile_query_fileinfo_remove = nullptr;
    gnsdk_musicidfile_query_fileinfo_get_by_filepath_fn musicidfile_query_fileinfo_get_by_filepath =
        nullptr;
    gnsdk_musicidfile_fileinfo_metadata_set_fn musicidfile_fileinfo_metadata_set = nullptr;
    gnsdk_musicidfile_fileinfo_metadata_get_fn musicidfile_fileinfo_metadata_get = nullptr;
    gnsdk_musicidfile_fileinfo_userdata_set_fn musicidfile_fileinfo_userdata_set = nullptr;
    gnsdk_musicidfile_fileinfo_userdata_get_fn musicidfile_fileinfo_userdata_get = nullptr;
    gnsdk_musicidfile_fileinfo_fingerprint_begin_fn musicidfile_fileinfo_fingerprint_begin =
        nullptr;
    gnsdk_musicidfile_fileinfo_fingerprint_write_fn musicidfile_fileinfo_fingerprint_write =
        nullptr;
    gnsdk_musicidfile_fileinfo_fingerprint_end_fn musicidfile_fileinfo_fingerprint_end = nullptr;
    gnsdk_musicidfile_libraryid_fn musicidfile_libraryid = nullptr;
    gnsdk_musicidfile_query_cancel_fn musicidfile_query_cancel = nullptr;
    gnsdk_musicidfile_query_wait_for_complete_fn musicidfile_query_wait_for_complete = nullptr;
    gnsdk_musicidfile_query_release_fn musicidfile_query_release = nullptr;
};

namespace gnsdk_binding {

// The folder the SDK's libraries are loaded from: $KIVORO_GNSDK_DIR, else
// the folder "gnsdk" beside the running program.
std::string libraryFolder();

// The SDK bound from libraryFolder() on first use; null (logged, and tried
// again next time) when a library or one of its calls cannot be found.
const GnsdkFunctions* bound();

// The table the engine uses: the bound SDK, unless a test installed its own.
const GnsdkFunctions* current();
// For tests: calls go through table (borrowed; null restores the bound SDK).
void installForTesting(const GnsdkFunctions* table);

// A library handle of the bound manager library, for looking up extra
// entry points (the stand-in's test controls); null when not loaded.
void* managerLibrary();

}  // namespace gnsdk_binding
