/*
 * Chooses the per-user folder for named objects and makes or accepts it only when it is a folder
 * that the current user alone may enter.
 */
#include "platform/win/object_namespace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace win {

std::string named_object_folder() {
    const char* chosen = std::getenv("KV_NAMESPACE_DIR");
    if (chosen != nullptr && *chosen == '/') return chosen;
    // The effective uid keeps users apart, e.g. uid 1000 gets a name ending in "-1000".
    return "/tmp/kivoro-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

bool make_private_folder(const std::string& path) {
    if (path.empty()) {
        errno = EINVAL;
        return false;
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat judges a symbolic link itself, so a link in the folder's place is refused rather than
    // followed.
    if (lstat(path.c_str(), &st) != 0) return false;
    // A shared temporary folder lets anyone make this name first.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

}  // namespace win
