/*
 * Turns a pipe name into a socket path inside the user's private named-object folder. When the
 * name, the folder or the path length is unusable, it logs the problem and returns empty.
 */
#include "plugin/ipc/pipe_path.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "platform/win/object_namespace.h"
#include "utl/log/syslog.h"

namespace kvipc {

std::string pipeSocketPath(const std::string& name) {
    static const char* const kFn = "kvipc::pipeSocketPath";
    // A slash could place the socket outside the folder, so such names are refused.
    if (name.empty() || name.find('/') != std::string::npos) {
        utl::syslog(utl::kLogErr, "%s: invalid pipe name \"%s\"", kFn, name.c_str());
        return {};
    }
    const std::string folder = win::named_object_folder();
    if (!win::make_private_folder(folder)) {
        // errno is saved before logging, so the reported error is the folder's.
        const int err = errno;
        utl::syslog(utl::kLogErr, "%s: no private folder for pipes at %s (%s)", kFn,
                    folder.c_str(), std::strerror(err));
        return {};
    }
    std::string path = folder + "/" + name;
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        utl::syslog(utl::kLogErr, "%s: socket path too long: %s", kFn, path.c_str());
        return {};
    }
    return path;
}

}  // namespace kvipc
