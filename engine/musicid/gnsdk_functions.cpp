/*
 * Loads the identification SDK's manager library and its MusicID-File library from one folder at
 * run time, and fills a single function table from them: the manager's entries by exported name,
 * MusicID-File's through its ordinal export function. bound() does this work once under bindLock
 * and publishes the table through isBound. current() returns a table installed by a test in place
 * of the bound one. A failed attempt closes whatever it opened and returns null, so the next call
 * tries again from the start.
 */
#include "engine/musicid/gnsdk_functions.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "utl/log/syslog.h"

namespace gnsdk_binding {
namespace {

// Serializes binding, so two threads calling bound() at once load the libraries only once.
std::mutex bindLock;
GnsdkFunctions boundTable;  // guarded by bindLock until isBound
// Stored only after boundTable is complete, so a thread that sees true on the lock-free path reads
// a fully filled table.
std::atomic<bool> isBound{false};
// Set together with boundTable on success. managerLibrary() reads it under bindLock, so it stays
// null until binding succeeds.
void* managerHandle = nullptr;  // guarded by bindLock
// Read on every current() call without the lock; a non-null value hides the bound table entirely.
std::atomic<const GnsdkFunctions*> testTable{nullptr};

// readlink does not NUL-terminate, so only the n bytes it reports are used. For example
// "/opt/app/bin/player" gives "/opt/app/bin". A failed read, or a path without a slash, falls back
// to ".".
std::string programFolder() {
    char path[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string text(path, static_cast<size_t>(n));
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

void* openLibrary(const std::string& path) {
    // RTLD_NOW resolves every symbol at load time, so a library with unresolved dependencies fails
    // here rather than at a later call. RTLD_LOCAL keeps its symbols out of the global namespace.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        utl::syslog(utl::kLogErr, "%s: unable to load %s: %s", "gnsdk_binding::bound", path.c_str(),
                    why != nullptr ? why : "unknown error");
    }
    return library;
}

template <typename Fn>
bool byName(void* library, const char* name, Fn& slot) {
    // The slot is always written, including with null on a miss, so a failed lookup never leaves
    // an older pointer behind.
    slot = reinterpret_cast<Fn>(::dlsym(library, name));
    if (slot == nullptr)
        utl::syslog(utl::kLogErr, "%s: %s not found in the SDK manager", "gnsdk_binding::bound",
                    name);
    return slot != nullptr;
}

template <typename Fn>
bool byOrdinal(gnsdk_ordinal_export_fn exports, gnsdk_uint32_t ordinal, Fn& slot) {
    slot = reinterpret_cast<Fn>(exports(ordinal));
    if (slot == nullptr)
        utl::syslog(utl::kLogErr, "%s: ordinal %u not found in MusicID-File",
                    "gnsdk_binding::bound", ordinal);
    return slot != nullptr;
}

bool bindManager(void* lib, GnsdkFunctions& t) {
    // The results are combined with &= rather than &&, so every missing name is looked up and
    // logged, not just the first one.
    bool ok = true;
    ok &= byName(lib, "gnsdk_sdkmanager_initialize", t.sdkmanager_initialize);
    ok &= byName(lib, "gnsdk_sdkmanager_shutdown", t.sdkmanager_shutdown);
    ok &= byName(lib, "gnsdk_sdkmanager_get_version", t.sdkmanager_get_version);
    ok &= byName(lib, "gnsdk_sdkmanager_get_build_date", t.sdkmanager_get_build_date);
    ok &= byName(lib, "gnsdk_sdkmanager_logging_enable", t.sdkmanager_logging_enable);
    ok &= byName(lib, "gnsdk_sdkmanager_client_create", t.sdkmanager_client_create);
    ok &= byName(lib, "gnsdk_sdkmanager_client_option_set", t.sdkmanager_client_option_set);
    ok &= byName(lib, "gnsdk_sdkmanager_client_release", t.sdkmanager_client_release);
    ok &= byName(lib, "gnsdk_sdkmanager_user_deserialize", t.sdkmanager_user_deserialize);
    ok &= byName(lib, "gnsdk_sdkmanager_user_register_new", t.sdkmanager_user_register_new);
    ok &= byName(lib, "gnsdk_sdkmanager_user_serialize", t.sdkmanager_user_serialize);
    ok &= byName(lib, "gnsdk_sdkmanager_user_release", t.sdkmanager_user_release);
    ok &= byName(lib, "gnsdk_sdkmanager_list_retrieve", t.sdkmanager_list_retrieve);
    ok &= byName(lib, "gnsdk_sdkmanager_list_get_display_string_by_gdo",
                 t.sdkmanager_list_get_display_string_by_gdo);
    ok &= byName(lib, "gnsdk_sdkmanager_list_release", t.sdkmanager_list_release);
    ok &= byName(lib, "gnsdk_sdkmanager_gdo_get_context", t.sdkmanager_gdo_get_context);
    ok &= byName(lib, "gnsdk_sdkmanager_gdo_child_count", t.sdkmanager_gdo_child_count);
    ok &= byName(lib, "gnsdk_sdkmanager_gdo_child_get", t.sdkmanager_gdo_child_get);
    ok &= byName(lib, "gnsdk_sdkmanager_gdo_value_get", t.sdkmanager_gdo_value_get);
    ok &= byName(lib, "gnsdk_sdkmanager_gdo_release", t.sdkmanager_gdo_release);
    return ok;
}

bool bindMusicIdFile(gnsdk_ordinal_export_fn e, GnsdkFunctions& t) {
    // Same pattern as bindManager: every ordinal is tried and logged before the combined result is
    // returned.
    bool ok = true;
    ok &= byOrdinal(e, GNSDK_MIDF_ORDINAL_INITIALIZE, t.musicidfile_initialize);
    ok &= byOrdinal(e, GNSDK_MIDF_ORDINAL_SHUTDOWN, t.musicidfile_shutdown);
    ok &= byOrdinal(e, GNSDK_MIDF_ORDINAL_GET_VERSION, t.musicidfile_get_version);
    ok &= byOrdinal(e, GNSDK_MIDF_ORDINAL_GET_BUILD_DATE, t.musicidfile_get_build_date);
    ok &= byOrdinal(e, GNSDK_MIDF_ORDINAL_HANDLE_CREATE, t.musicidfile_handle_create);
    ok &= byOrdinal(e, GNSDK_MIDF_ORDINAL_QUERY_OPTION_SET, t.musicidfile_query_option_set);
    ok &= byOrdinal(e, GNSDK_MIDF_ORDINAL_FILEINFO_CREATE, t.musicidfile_fileinfo_create);
    ok &=
        byOrdinal(e, GNSDK_MIDF_ORDINAL_QUERY_FILEINFO_REMOVE, t.musicidfile_query_fileinfo_remove);
    ok &= byOrdinal(e, GNSDK_MIDF_ORDINAL_QUERY_FILEINFO_GET_BY_FILEPATH,
                    t.musicidfile_query_fileinfo_get_by_filepath);
    ok &=
        byOrdinal(e, GNSDK_MIDF_ORDINAL_FILEINFO_METADATA_SET, t.musicidfile_fileinfo_metadata_set);
    ok &=
        byOrdinal(e, GNSDK_MIDF_ORDINAL_FILEINFO_METADATA_GET, t.musicidfile_fileinfo_metadata_get);
    ok &=
        byOrdinal(e, GNSDK_MIDF_ORDINAL_FILEINFO_USERDATA_SET, t.musicidfile_fileinfo_userdata_set);
    ok &=
        byOrdinal(e, GNSDK_MIDF_ORDINAL_FILEINFO_USERDATA_GET, t.musicidfile_fileinfo_userdata_get);
    ok &= byOrdinal(e, GNSDK_MIDF_ORDINAL_FILEINFO_FINGERPRINT_BEGIN,
                    t.musicidfile_fileinfo_fingerprint_begin);
    ok &= byOrdinal(e, GNSDK_MIDF_ORDINAL_FILEINFO_FINGERPRINT_WRITE,
                    t.musicidfile_fileinfo_fingerprint_write);
    ok &= byOrdinal(e, GNSDK_MIDF_ORDINAL_FILEINFO_FINGERPRINT_END,
                    t.musicidfile_fileinfo_fingerprint_end);
    ok &= byOrdinal(e, GNSDK_MIDF_ORDINAL_LIBRARYID, t.musicidfile_libraryid);
    ok &= byOrdinal(e, GNSDK_MIDF_ORDINAL_QUERY_CANCEL, t.musicidfile_query_cancel);
    ok &= byOrdinal(e, GNSDK_MIDF_ORDINAL_QUERY_WAIT_FOR_COMPLETE,
                    t.musicidfile_query_wait_for_complete);
    ok &= byOrdinal(e, GNSDK_MIDF_ORDINAL_QUERY_RELEASE, t.musicidfile_query_release);
    return ok;
}

}  // namespace

std::string libraryFolder() {
    // An empty value counts as unset and falls through to the "gnsdk" folder beside the program.
    const char* folder = std::getenv("KIVORO_GNSDK_DIR");
    if (folder != nullptr && *folder != '\0') return folder;
    return programFolder() + "/gnsdk";
}

const GnsdkFunctions* bound() {
    // Fast path, taken once binding has succeeded: no lock is needed because the table is never
    // written again.
    if (isBound.load()) return &boundTable;
    const std::lock_guard<std::mutex> hold(bindLock);
    // Checked again under the lock, because another thread may have finished binding while this
    // one was waiting.
    if (isBound.load()) return &boundTable;

    const std::string folder = libraryFolder();
    // The manager first: MusicID-File finds it beside itself.
    void* manager = openLibrary(folder + "/" + GNSDK_SDKMANAGER_LIBRARY);
    if (manager == nullptr) return nullptr;
    void* musicIdFile = openLibrary(folder + "/" + GNSDK_MUSICIDFILE_LIBRARY);
    if (musicIdFile == nullptr) {
        ::dlclose(manager);
        return nullptr;
    }
    // The table is filled locally and copied into boundTable only on full success, so a partial
    // bind never becomes visible.
    GnsdkFunctions table;
    auto exports = reinterpret_cast<gnsdk_ordinal_export_fn>(
        ::dlsym(musicIdFile, GNSDK_ORDINAL_EXPORT_SYMBOL));
    if (exports == nullptr)
        utl::syslog(utl::kLogErr, "%s: %s not found in MusicID-File", "gnsdk_binding::bound",
                    GNSDK_ORDINAL_EXPORT_SYMBOL);
    // exports is checked before bindMusicIdFile, which would call it. On any failure both handles
    // are closed, in the reverse order of opening.
    if (!bindManager(manager, table) || exports == nullptr || !bindMusicIdFile(exports, table)) {
        ::dlclose(musicIdFile);
        ::dlclose(manager);
        return nullptr;
    }
    // The MusicID-File handle is not stored anywhere, so that library is never closed. Only the
    // manager's handle is kept, for managerLibrary().
    boundTable = table;
    managerHandle = manager;
    isBound.store(true);
    return &boundTable;
}

const GnsdkFunctions* current() {
    const GnsdkFunctions* table = testTable.load();
    // With no test table this may trigger the first bind and can return null if binding fails.
    return table != nullptr ? table : bound();
}

void installForTesting(const GnsdkFunctions* table) {
    testTable.store(table);
}

void* managerLibrary() {
    const std::lock_guard<std::mutex> hold(bindLock);
    return managerHandle;
}

}  // namespace gnsdk_binding
