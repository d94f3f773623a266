/*
 * Creates a path level by level. strtok_r splits a copy of the path on either separator and each
 * piece is added to a growing partial path. Missing levels are made with mkdir, and existing ones
 * go through utl_mkdir_handle_existing, which may put a folder in place of a plain file. The first
 * failure stops the walk, and both heap buffers are freed on every way out.
 */
#include "utl/sys/mkdir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utl/log/syslog.h"
#include "utl/text/format.h"

namespace utl {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

int utl_mkdir_handle_existing(int log, const char* path, int replace, int errorPriority) {
    const char* const fn = "utl_mkdir_handle_existing";
    if (log) syslog(kLogDebug, "%s: %s already exists", fn, path);
    struct stat st;
    // When stat fails on a path that was just reported as present, the level still counts as
    // existing and the walk goes on.
    if (stat(path, &st) != 0) {
        if (log) syslog(kLogDebug, "%s: stat(%s) failed (%d) -- %m", fn, path, errno);
        return 1;
    }
    if (S_ISDIR(st.st_mode)) return 1;
    if (!replace) {
        if (log) syslog(errorPriority, "%s: %s exists but is not a directory", fn, path);
        return 0;
    }
    if (log) syslog(kLogDebug, "%s: removing %s", fn, path);
    // The plain file is removed so that mkdir can put a folder in its place; if either step fails,
    // the level cannot be used.
    if (std::remove(path) != 0) {
        if (log) syslog(errorPriority, "%s: remove(%s) failed (%d) -- %m", fn, path, errno);
        return 0;
    }
    if (mkdir(path, 0777) != 0) {
        if (log) syslog(errorPriority, "%s: MKDIR(%s) failed (%d) -- %m", fn, path, errno);
        return 0;
    }
    return 1;
}

int utl_mkdir_multi_intl(const char* path, int log, int replace, int errorPriority) {
    const char* const fn = "utl_mkdir_multi_intl";
    if (path == nullptr) return 0;
    if (log) syslog(kLogDebug, "%s: making %s", fn, path);

    char* copy = strdup(path);
    if (copy == nullptr) {
        if (log) syslog(errorPriority, "%s: not enough memory to allocate duplicate name", fn);
        return 0;
    }
    // Room for the whole path and its NUL: the partial path never grows
    // longer than the path it is taken from.
    const size_t size = std::strlen(path) + 1;
    char* partial = static_cast<char*>(std::calloc(size, 1));
    if (partial == nullptr) {
        if (log) syslog(errorPriority, "%s: not enough memory to allocate partial_dir", fn);
        std::free(copy);
        return 0;
    }

    // Counts the leading separators, which strtok_r drops: one marks an absolute path, two a
    // network path, and more are refused below.
    size_t leading = 0;
    while (is_separator(path[leading])) ++leading;

    int result = 0;
    bool any_piece = false;
    char* save = nullptr;
    for (char* piece = strtok_r(copy, "/\\", &save); piece != nullptr;
         piece = strtok_r(nullptr, "/\\", &save)) {
        any_piece = true;
        if (partial[0] != '\0') {
            size_t before = std::strlen(partial);
            // Every later piece is joined with '/', whichever separator the caller used; e.g.
            // "a\b" gives the partial path "a", then "a/b".
            int added = snprintfcat(partial, size, "%s%s", "/", piece);
            if (added < 0) {
                if (log) syslog(errorPriority, "%s: snprintfcat failed (%d)", fn, added);
                result = 0;
                break;
            }
            // added is the full length snprintfcat wanted to write, so a sum that reaches size
            // means the text was cut.
            if (before + static_cast<size_t>(added) >= size) {
                if (log)
                    syslog(errorPriority, "%s: partial_dir truncated, can't make directory", fn);
                result = 0;
                break;
            }
        } else if (leading > 0) {
            if (leading > 2) {
                if (log)
                    syslog(errorPriority, "%s: too many (back)slashes (%d) starting %s", fn,
                           static_cast<int>(leading), path);
                result = 0;
                break;
            }
            std::snprintf(partial, size, "%s%s", leading == 2 ? "//" : "/", piece);
            if (leading == 2) {
                if (log) syslog(kLogDebug, "%s: no processing for machine name %s", fn, piece);
                // "//machine" is not a folder to make; the next piece forms "//machine/share",
                // which is tested like any level.
                continue;
            }
        } else {
            std::snprintf(partial, size, "%s", piece);
        }

        if (access(partial, F_OK) != 0) {
            if (log) syslog(kLogDebug, "%s: ACCESS(%s) failed (%d) -- %m", fn, partial, errno);
            // A level just created needs no further check.
            if (mkdir(partial, 0777) == 0) {
                result = 1;
                continue;
            }
            if (errno != EEXIST) {
                if (log)
                    syslog(errorPriority, "%s: MKDIR(%s) failed (%d) -- %m", fn, partial, errno);
                result = 0;
                break;
            }
            // EEXIST here means the level appeared between access and mkdir, so it is checked like
            // any existing level.
            if (log) syslog(kLogInfo, "%s: %s created by another process", fn, partial);
        }
        result = utl_mkdir_handle_existing(log, partial, replace, errorPriority);
        if (!result) break;
    }
    // An empty path, or one made only of separators, gives no piece and fails.
    if (!any_piece) result = 0;
    std::free(partial);
    std::free(copy);
    return result;
}

}  // namespace utl
