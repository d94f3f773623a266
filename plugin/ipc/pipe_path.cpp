#include "plugin/ipc/pipe_path.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "utl/log/syslog.h"

namespace kvipc {
namespace {

bool isDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates (or accepts) a folder that only this user can enter.
bool privateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string pipeSocketPath(const std::string& name) {
    static const char* const kFn = "kvipc::pipeSocketPath";
    if (name.empty() || name.find('/') != std::string::npos) {
        utl::syslog(utl::kLogErr, "%s: invalid pipe name \"%s\"", kFn, name.c_str());
        return {};
    }
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && isDirectory(runtime)) {
        folder = runtime;
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = (tmp && isDirectory(tmp)) ? tmp : "/tmp";
        folder = base + "/kivoro-pipe-" + std::to_string(::getuid());
        if (!privateFolder(folder)) {
            utl::syslog(utl::kLogErr, "%s: no private folder for pipes at %s", kFn, folder.c_str());
            return {};
        }
    }
    std::string path = folder + "/" + name;
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        utl::syslog(utl::kLogErr, "%s: socket path too long: %s", kFn, path.c_str());
        return {};
    }
    return path;
}

}  // namespace kvipc
