/*
 * Reads the kernel's boot identity file afresh at each call, retrying a read cut short by a
 * signal, and returns its text with trailing whitespace removed. It returns empty with a warning
 * when the file cannot be opened or read, or holds nothing usable.
 */
#include "utl/sys/boot_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "utl/log/syslog.h"

namespace utl {

namespace {

const char* const kBootIdPath = "/proc/sys/kernel/random/boot_id";

}  // namespace

std::string bootIdentity() {
    static const char* const kFn = "utl::bootIdentity";
    const int fd = ::open(kBootIdPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        syslog(kLogWarning, "%s: unable to open %s (%d) -- %m", kFn, kBootIdPath, errno);
        return {};
    }
    // A UUID and a line end; more is not an identity the kernel gives.
    char buffer[128];
    ssize_t length;
    do {
        length = ::read(fd, buffer, sizeof buffer);
    } while (length < 0 && errno == EINTR);
    // errno is taken before close, which may change it, so the log line reports the read's own
    // error.
    const int readError = errno;
    ::close(fd);
    if (length < 0) {
        errno = readError;
        syslog(kLogWarning, "%s: unable to read %s (%d) -- %m", kFn, kBootIdPath, readError);
        return {};
    }
    std::string identity(buffer, static_cast<size_t>(length));
    while (!identity.empty() && std::isspace(static_cast<unsigned char>(identity.back())))
        identity.pop_back();
    // Only a read that filled all 128 bytes with no trailing whitespace reaches this size, and it
    // is refused.
    if (identity.empty() || identity.size() >= sizeof buffer) {
        syslog(kLogWarning, "%s: %s does not hold a boot identity", kFn, kBootIdPath);
        return {};
    }
    return identity;
}

}  // namespace utl
