// The log writer.
//
// State of this copy (one per deliverable): identity, options and mask are
// set at start-up before other threads log, and reset at shutdown; the lock
// handle is created by the first message that passes the mask (guarded by
// s_lock_guard, since two threads may race to it); the file and its "open"
// flag are touched only while the named mutex is held. Every message opens,
// appends and closes the file, so no process keeps it open between messages.
//
// Cost per message: the line is built in memory and appended with a single
// write, so readers never see half a line and the file is flushed once. The
// log folder found in the registry is kept while the registry file is the
// same one (identity, size and modification time), so a message reads the
// registry again only after it changed; the folder is created only when
// opening the file finds it missing.
#include "utl/log/syslog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/win/last_error.h"
#include "platform/win/named_mutex.h"
#include "platform/win/registry.h"
#include "platform/win/system_info.h"
#include "utl/log/err_strings.h"
#include "utl/log/writer_report.h"
#include "utl/sys/mkdir.h"
#include "utl/sys/never_destroyed.h"
#include "utl/sys/registry_util.h"
#include "utl/text/format.h"

namespace utl {

namespace {

const char* const kShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char* const kCommonAppData = "Common AppData";
const char* const kLogFolder = "KivoroWorks";
const char* const kLogFile = "Kivoro.log";

char* s_ident = nullptr;
std::atomic<int> s_options{0};
std::atomic<int> s_mask{0xFF};
// Never destroyed (used during exit), and kept in this library's own storage.
utl::NeverDestroyed<std::mutex> s_lock_guard;
win::HANDLE s_lock = nullptr;
int s_fd = -1;
bool s_open = false;
const win::DWORD s_wait_ms = win::INFINITE;
std::atomic<bool> s_exit{false};

// Restores errno and the thread's last error when a message is done, so that
// logging never disturbs the caller's error state.
class ErrorStateKeeper {
public:
    ErrorStateKeeper(int savedErrno, win::DWORD savedLastError)
        : errno_(savedErrno), last_error_(savedLastError) {}
    ~ErrorStateKeeper() {
        win::SetLastError(last_error_);
        errno = errno_;
    }
    ErrorStateKeeper(const ErrorStateKeeper&) = delete;
    ErrorStateKeeper& operator=(const ErrorStateKeeper&) = delete;

private:
    int errno_;
    win::DWORD last_error_;
};

bool os_post_nt() {
    win::OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    if (!win::GetVersionExA(&info)) {
        detail::report_failure("E: os_post_nt: failed to read os version with %d\n",
                               static_cast<int>(win::GetLastError()));
        return true;
    }
    return info.dwMajorVersion > 4;
}

// The mutex is created open to every process of this user (the lock file's
// folder is the user's runtime folder), so there is no security descriptor
// to build.
bool do_makelock() {
    std::lock_guard<std::mutex> guard(s_lock_guard.get());
    if (s_lock != nullptr) return true;
    const char* name = os_post_nt() ? "Global\\KivoroLog" : "KivoroLog";
    s_lock = win::CreateMutexA(false, name);
    if (s_lock == nullptr) {
        detail::report_failure("E: do_makelock: failed to create mutex %s\n", name);
        detail::report_failure("E: do_makelock: error is %d\n",
                               static_cast<int>(win::GetLastError()));
        return false;
    }
    detail::report_failure("I: do_makelock: mutex %s created\n", name);
    return true;
}

// Creates the log file writable for every user.
bool create_writable_file(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return true;
        detail::report_failure("E: create_writable_file: failed to create log file with error %d\n",
                               static_cast<int>(win::error_from_errno(errno)));
        return false;
    }
    // The process umask must not narrow who may append.
    (void)fchmod(fd, 0666);
    if (close(fd) != 0)
        detail::report_failure(
            "E: create_writable_file: failed to close log file handle with error %d\n",
            static_cast<int>(win::error_from_errno(errno)));
    return true;
}

// The log folder worked out from the registry, kept while the registry file
// and the environment that locates it stay the same. Touched only while the
// named mutex is held (it excludes the threads of this process too).
struct LogLocation {
    std::string key;  // registry file path and the folders the defaults use
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
    std::string folder;
    std::string path;  // folder + "/Kivoro.log"
};
// Never destroyed (used during exit); its texts are released when the
// library is torn down, so nothing stays behind on the heap.
utl::NeverDestroyed<LogLocation> s_location;

void forget_log_location() {
    LogLocation& cached = s_location.get();
    std::string().swap(cached.key);
    std::string().swap(cached.folder);
    std::string().swap(cached.path);
}

std::string location_key() {
    std::string key = win::registry_file_path();
    for (const char* name : {"XDG_STATE_HOME", "HOME"}) {
        key.push_back('\0');
        if (const char* value = std::getenv(name)) key += value;
    }
    return key;
}

bool same_registry_file(const LogLocation& cached, const std::string& key, bool exists,
                        const struct stat& st) {
    if (cached.folder.empty() || cached.key != key || cached.exists != exists) return false;
    if (!exists) return true;
    return cached.device == st.st_dev && cached.inode == st.st_ino && cached.size == st.st_size &&
           cached.modified.tv_sec == st.st_mtim.tv_sec &&
           cached.modified.tv_nsec == st.st_mtim.tv_nsec;
}

// The log file's path, reading the registry only when it changed. A failed
// lookup is not kept, so it is reported again by the next message.
const std::string* log_file_path() {
    std::string key = location_key();
    struct stat st;
    const bool exists = stat(win::registry_file_path().c_str(), &st) == 0;
    LogLocation& cached = s_location.get();
    if (same_registry_file(cached, key, exists, st)) return &cached.path;

    cached.folder.clear();
    char* folder = get_log_file_path();
    if (folder == nullptr) return nullptr;
    cached.key = std::move(key);
    cached.exists = exists;
    if (exists) {
        cached.device = st.st_dev;
        cached.inode = st.st_ino;
        cached.size = st.st_size;
        cached.modified = st.st_mtim;
    }
    cached.folder = folder;
    // Joined with this platform's separator.
    cached.path = cached.folder + "/" + kLogFile;
    std::free(folder);
    return &cached.path;
}

int open_for_append(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

bool do_openlog() {
    if (s_open) return true;
    const std::string* path = log_file_path();
    if (path == nullptr) return false;
    s_fd = open_for_append(*path);
    if (s_fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        // First message, or the folder or file was removed: create them.
        const std::string& folder = s_location.get().folder;
        if (!utl_mkdir_multi_intl(folder.c_str(), 0, 1, kLogErr)) {
            detail::report_failure("E: do_openlog: can't create log directory %s\n",
                                   folder.c_str());
            return false;
        }
        if (access(path->c_str(), F_OK) != 0 && !create_writable_file(path->c_str()))
            return false;  // reported by create_writable_file
        s_fd = open_for_append(*path);
    }
    if (s_fd < 0) {
        detail::report_failure("E: do_openlog: can't open log file %s\n", path->c_str());
        return false;
    }
    s_open = true;
    return true;
}

void do_closefile() {
    if (s_fd >= 0) close(s_fd);
    s_fd = -1;
    s_open = false;
}

// Appends printf-style text to a line being built.
void append_vformat(std::string* line, const char* format, va_list args) {
    char small[256];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) return;
    if (static_cast<size_t>(length) < sizeof small) {
        line->append(small, static_cast<size_t>(length));
        return;
    }
    const size_t old_size = line->size();
    line->resize(old_size + static_cast<size_t>(length) + 1);
    std::vsnprintf(&(*line)[old_size], static_cast<size_t>(length) + 1, format, args);
    line->resize(old_size + static_cast<size_t>(length));
}

void append_format(std::string* line, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void append_format(std::string* line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    append_vformat(line, format, args);
    va_end(args);
}

// Writes all of text to fd, going on after a partial write or a signal.
bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Tears the writer down when the deliverable unloads or the process exits;
// later messages are still written and each closes everything after itself
// and forgets the log folder again.
struct TearDown {
    ~TearDown() {
        s_exit = true;
        closelog();
        forget_log_location();
    }
} s_tear_down;

}  // namespace

namespace detail {

void report_failure(const char* format, ...) {
    if ((s_options.load() & kLogCons) == 0) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

}  // namespace detail

void openlog(const char* ident, int options, int /*facility*/) {
    std::free(s_ident);
    s_ident = nullptr;
    if (ident != nullptr) {
        s_ident = strdup(ident);
        if (s_ident == nullptr) std::printf("E: openlog can't duplicate s_ident\n");
    }
    s_options = options;
}

int setlogmask(int mask) {
    int previous = s_mask.load();
    if (mask != 0) s_mask = mask;
    return previous;
}

void syslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsyslog(priority, format, args);
    va_end(args);
}

void vsyslog(int priority, const char* format, va_list args) {
    const int saved_errno = errno;
    const win::DWORD saved_last_error = win::GetLastError();
    const int level = priority & 7;
    if ((s_mask.load() & (1 << level)) == 0) return;
    if (format == nullptr) return;
    ErrorStateKeeper keeper(saved_errno, saved_last_error);

    std::time_t now = std::time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) {
        detail::report_failure("E: vsyslog: localtime failed (%d)\n", errno);
        return;
    }
    char time_text[25];
    size_t time_length = std::strftime(time_text, sizeof time_text, "%Y-%m-%d %H:%M:%S", &local);

    char* message_format = nullptr;
    if (!detail::translate_err_strings(format, saved_errno, saved_last_error, &message_format))
        return;
    auto free_format = [&] {
        if (message_format != format) std::free(message_format);
    };
    if (!do_makelock()) {
        free_format();
        return;
    }

    bool abandoned = false;
    switch (win::WaitForSingleObject(s_lock, s_wait_ms)) {
        case win::WAIT_OBJECT_0:
            break;
        case win::WAIT_ABANDONED:
            detail::report_failure("E: %s: failed to obtain mutex with WAIT_ABANDONED\n",
                                   "vsyslog");
            abandoned = true;
            break;
        case win::WAIT_TIMEOUT:
            detail::report_failure("E: %s: failed to obtain mutex with WAIT_TIMEOUT\n", "vsyslog");
            free_format();
            return;
        default:
            detail::report_failure("E: vsyslog: failed to obtain mutex with WAIT_FAILED with %d\n",
                                   static_cast<int>(win::GetLastError()));
            free_format();
            return;
    }

    if (do_openlog()) {
        const int options = s_options.load();
        std::string line;
        if (abandoned) line += "\n";
        if (time_length > 0) append_format(&line, "%s : ", time_text);
        append_format(&line, "<%d> ", level);
        append_format(&line, "%s : ", s_ident != nullptr ? s_ident : "unknown");
        if (options & kLogPid) append_format(&line, "[%d] ", static_cast<int>(getpid()));
        va_list for_line;
        va_copy(for_line, args);
        append_vformat(&line, message_format, for_line);
        va_end(for_line);
        line += "\n";
        if (!write_all(s_fd, line))
            detail::report_failure("E: vsyslog: failed to write log file with %d\n", errno);
        if (options & kLogPerror) (void)write_all(STDERR_FILENO, line);
        do_closefile();
    }
    free_format();
    if (s_exit.load()) forget_log_location();
    if (!win::ReleaseMutex(s_lock))
        detail::report_failure("E: vsyslog: failed to release mutex with %d\n",
                               static_cast<int>(win::GetLastError()));
    if (s_exit.load()) closelog();
}

void closelog() {
    const int options_at_call = s_options.exchange(0);
    std::free(s_ident);
    s_ident = nullptr;
    if (s_open) do_closefile();
    std::lock_guard<std::mutex> guard(s_lock_guard.get());
    if (s_lock != nullptr) {
        if (!win::CloseHandle(s_lock) && (options_at_call & kLogCons))
            std::printf("E: closelog: failed to close lock handle with error %d\n",
                        static_cast<int>(win::GetLastError()));
        s_lock = nullptr;
    }
}

char* get_log_file_path() {
    try {
        char* common = RegistryUtil::GetRegString(win::HKEY_LOCAL_MACHINE, kShellFoldersKey,
                                                  kCommonAppData, 0);
        if (common == nullptr) {
            detail::report_failure("E: %s error retrieving All Users\\Application Data folder\n",
                                   "get_log_file_path");
            return nullptr;
        }
        char* folder = nullptr;
        int rc = utl_asprintf(&folder, "%s/%s", common, kLogFolder);
        std::free(common);
        if (rc < 0) {
            detail::report_failure("E: %s error building log path\n", "get_log_file_path");
            return nullptr;
        }
        return folder;
    } catch (...) {
        detail::report_failure("%s\n", "exception determining log path");
        return nullptr;
    }
}

}  // namespace utl
