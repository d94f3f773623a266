/*
 * Finds the running program's path, reads the product version from a file's version resource, and
 * builds the version line. get_fixed_info loads the resource block. get_product_version turns its
 * fixed part into dotted text and frees the block. The version-line functions join that text with
 * the path and the build stamp.
 */
#include "utl/sys/version.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win/last_error.h"
#include "platform/win/system_info.h"
#include "utl/log/syslog.h"
#include "utl/text/format.h"

#if __has_include("kv_utl_build_stamp.h")
#include "kv_utl_build_stamp.h"
#endif
#ifndef KV_BUILD_STAMP
// KV_BUILD_STAMP comes from the generated stamp header when there is one; otherwise the stamp
// reads "unknown".
#define KV_BUILD_STAMP "unknown"
#endif

namespace utl {

const char* build_stamp() {
    return KV_BUILD_STAMP;
}

int program_full_path(const char* /*name*/, char* buffer, size_t size) {
    if (buffer == nullptr || size < 2) return 0;
    std::memset(buffer, 0, size);
    // One byte is held back so that the zeroed last byte keeps the path NUL-terminated.
    const auto room = static_cast<win::DWORD>(size - 1);
    win::DWORD length = win::GetModuleFileNameA(nullptr, buffer, room);
    // GetModuleFileNameA returns all the room it was given when the path did not fit, so a result
    // equal to room counts as a possibly cut path.
    if (length == room) {
        syslog(kLogNotice, "%s: the path may have been truncated", "program_full_path");
        return 0;
    }
    if (length == 0) {
        syslog(kLogErr, "%s: GetModuleFileName failed (%d) -- %M", "program_full_path",
               static_cast<int>(win::GetLastError()));
        return 0;
    }
    return 1;
}

void log_version_intl(const char* name, int toLog, int toStdout, int priority) {
    const char* shown_name = name != nullptr ? name : "";
    char path[kPathBufferSize];
    // When the path cannot be had, the given name is used instead, both to look up the version and
    // in the log line.
    const char* program = program_full_path(name, path, sizeof path) ? path : shown_name;

    char* version = nullptr;
    if (!get_file_version(program, &version) || version == nullptr)
        syslog(kLogErr, "unable to get version for %s", program);
    const char* shown_version = version != nullptr ? version : "unknown";

    // The log line names the full path, while the stdout line names the caller's name.
    if (toLog) syslog(priority, "%s version %s built %s", program, shown_version, build_stamp());
    if (toStdout) {
        std::printf("%s version %s built %s\n", shown_name, shown_version, build_stamp());
        std::fflush(stdout);
    }
    std::free(version);
}

void print_version(const char* name) {
    log_version_intl(name, 0, 1, kLogNotice);
}

void log_version(const char* name, int priority) {
    log_version_intl(name, 1, 0, priority);
}

int get_fixed_info(const char* file, void** block, win::VS_FIXEDFILEINFO** info) {
    const char* const fn = "get_fixed_info";
    if (file == nullptr || block == nullptr || info == nullptr) return 0;
    struct stat st;
    if (stat(file, &st) != 0) {
        syslog(kLogErr, "%s: _stat(%s) failed (%d) -- %m", fn, file, errno);
        return 0;
    }
    win::DWORD handle = 0;
    win::DWORD size = win::GetFileVersionInfoSizeA(file, &handle);
    if (size == 0) {
        syslog(kLogInfo, "%s: no version resource in %s", fn, file);
        // A file without a version resource is a success that leaves *block and *info as they
        // were, so callers start both at null to tell this case apart.
        return 1;
    }
    void* data = std::malloc(size);
    if (data == nullptr) {
        syslog(kLogErr, "%s: malloc(%d) failed", fn, static_cast<int>(size));
        return 0;
    }
    bool ok = false;
    void* fixed = nullptr;
    unsigned length = 0;
    if (!win::GetFileVersionInfoA(file, handle, size, data)) {
        syslog(kLogErr, "%s: GetFileVersionInfo(%s) failed (%d) -- %M", fn, file,
               static_cast<int>(win::GetLastError()));
    } else if (!win::VerQueryValueA(data, "\\", &fixed, &length) || fixed == nullptr) {
        syslog(kLogErr, "%s: VerQueryValue(\"\\\") failed", fn);
    } else if (length != sizeof(win::VS_FIXEDFILEINFO)) {
        syslog(kLogErr, "%s: expected size %d, got size %d", fn,
               static_cast<int>(sizeof(win::VS_FIXEDFILEINFO)), static_cast<int>(length));
    } else {
        ok = true;
    }
    if (!ok) {
        std::free(data);
        *block = nullptr;
        return 0;
    }
    *block = data;
    *info = static_cast<win::VS_FIXEDFILEINFO*>(fixed);
    return 1;
}

int get_product_version(const char* file, char** text) {
    if (text == nullptr) return 0;
    void* block = nullptr;
    win::VS_FIXEDFILEINFO* info = nullptr;
    if (!get_fixed_info(file, &block, &info)) return 0;
    // Both are still null only when the file had no version resource: success, with *text
    // untouched.
    if (block == nullptr || info == nullptr) return 1;
    const unsigned ms = info->dwProductVersionMS;
    const unsigned ls = info->dwProductVersionLS;
    // ms and ls are copied out first because info points into the block being freed.
    std::free(block);
    char* formatted = nullptr;
    if (utl_asprintf(&formatted, "%u.%u.%u.%u", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF) < 0) {
        syslog(kLogErr, "%s: error allocating buffer for version info", "get_product_version");
        return 0;
    }
    *text = formatted;
    return 1;
}

int get_file_version(const char* file, char** text) {
    return get_product_version(file, text);
}

int get_program_version(char** text) {
    char path[kPathBufferSize];
    if (!program_full_path(nullptr, path, sizeof path)) return 0;
    return get_file_version(path, text);
}

}  // namespace utl
