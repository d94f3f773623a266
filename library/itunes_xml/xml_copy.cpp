#include "library/itunes_xml/xml_copy.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/win/known_folders.h"
#include "utl/log/syslog.h"

namespace kv::itunes {
namespace {

// Stale copies are left only by a parse that never ended (a crash). They are
// removed once per temporary folder, before this process makes its first
// copy there; a later parse never touches another parse's copy.
void removeStaleCopiesOnce(const std::filesystem::path& folder) {
    static std::mutex lock;
    static std::set<std::string> cleaned;
    std::lock_guard<std::mutex> guard(lock);
    if (!cleaned.insert(folder.string()).second) return;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().extension() == ".ixml") {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

// Copies source into the open descriptor; false when any byte is missing.
// The kernel copies the bytes itself where it can (a library file of a
// large library is a hundred megabytes); otherwise they pass through here.
bool copyInto(const std::string& source, int fd) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(source.c_str(), "rb"),
                                                       &std::fclose);
    if (!in) return false;
    for (bool copied = false;;) {
        const ssize_t n =
            ::copy_file_range(::fileno(in.get()), nullptr, fd, nullptr, std::size_t{1} << 30, 0);
        if (n == 0) {
            if (copied) return true;
            break;  // an empty file, or one this file system cannot copy so
        }
        if (n < 0) {
            if (copied) return false;
            break;  // not supported here: copied by hand below
        }
        copied = true;
    }
    char buffer[65536];
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, in.get());
        for (size_t written = 0; written < got;) {
            const ssize_t n = ::write(fd, buffer + written, got - written);
            if (n <= 0) return false;
            written += static_cast<size_t>(n);
        }
        if (got < sizeof buffer) return std::ferror(in.get()) == 0;
    }
}

}  // namespace

LibraryFileCopy::LibraryFileCopy(const std::string& libraryPath, const char* fn) {
    const std::string temp = win::known_folder(win::KnownFolder::Temp);
    std::string pattern = (temp.empty() ? std::string("/tmp") : temp) + "/kvlibXXXXXX.ixml";
    removeStaleCopiesOnce(std::filesystem::path(pattern).parent_path());
    const int fd = ::mkstemps(pattern.data(), 5);
    bool copied = false;
    if (fd >= 0) {
        copied = copyInto(libraryPath, fd);
        ::close(fd);
        if (copied) {
            copyPath_ = pattern;
            file_ = std::fopen(copyPath_.c_str(), "rb");
            copied = file_ != nullptr;
        }
        if (!copied) {
            ::unlink(pattern.c_str());
            copyPath_.clear();
        }
    }
    if (!copied) {
        utl::syslog(utl::kLogDebug, "%s: unable to make a copy of input xml file %s to %s.", fn,
                    libraryPath.c_str(), fd >= 0 ? pattern.c_str() : "");
        file_ = std::fopen(libraryPath.c_str(), "rb");
    }
}

LibraryFileCopy::~LibraryFileCopy() {
    if (file_) std::fclose(file_);
    if (!copyPath_.empty()) ::unlink(copyPath_.c_str());
}

}  // namespace kv::itunes
