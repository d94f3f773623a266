// A program for the power-cut model's own tests: run with the preload
// library in a folder (its first argument), it does what each line of its
// standard input says and answers each with one line, "ok" (with a value for
// some) or "failed: <why>". The test then kills it.
//
// A line is a step and its fields, separated by tabs:
//   write <path> <text>            open (made or truncated), write, close
//   append <path> <text>           open, write at the end, close
//   overwrite <path> <at> <text>   write at offset <at>, size kept
//   fsync <path> / fdatasync <path>  open (a file or a folder) and sync it
//   open <name> <path>             keep a descriptor, read-write, by name
//   fdwrite <name> <text>          write at the descriptor's offset
//   fdfsync <name>                 sync the kept descriptor
//   rename <from> <to> / unlink <path> / mkdir <path> / rmdir <path>
//   symlink <target> <path>
//   sync / syncfs <path>
//   reuse <old> <new>              unlink old and make new (empty) with
//                                  old's inode number; answers "ok <inode>"
//   loop <path> <tag> <count>      count times: write "<tag><i>" over the
//                                  file's start and fsync it
//   sql <database> <statement>     run SQL on a connection kept open
//   ino <path>                     answers "ok <inode>"
//   boot <how>                     reads the system's boot identity
//                                  (/proc/sys/kernel/random/boot_id) by
//                                  open, openat or fopen; answers
//                                  "ok <identity>"
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) out.push_back(field);
    return out;
}

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Writes at offset `at`, or at the descriptor's offset when at < 0.
std::string writeText(int fd, const std::string& text, const std::string& what, off_t at = -1) {
    if (fd < 0) return systemError(what);
    const ssize_t n =
        at < 0 ? ::write(fd, text.data(), text.size()) : ::pwrite(fd, text.data(), text.size(), at);
    const bool written = n == ssize_t(text.size());
    const std::string error = written ? "" : systemError(what);
    ::close(fd);
    return error;
}

// A sync's outcome: a successful sync leaves errno as it was, whatever
// the model's library did after it.
std::string synced(int rc, const std::string& what) {
    if (rc != 0) return systemError(what);
    return errno == 0 ? "" : systemError("errno changed by a successful " + what);
}

std::string syncPath(const std::string& path, bool dataOnly) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return systemError("open " + path);
    errno = 0;
    const int rc = dataOnly ? ::fdatasync(fd) : ::fsync(fd);
    const std::string error = synced(rc, "sync of " + path);
    ::close(fd);
    return error;
}

bool readAll(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    ::close(fd);
    return n == 0;
}

ino_t inodeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class Steps {
public:
    ~Steps() {
        for (auto& [path, db] : databases_) sqlite3_close(db);
    }

    // "" when done, else why not; value: what the step answers with.
    std::string run(const std::vector<std::string>& f, std::string& value) {
        const std::string& step = f[0];
        const auto arg = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
        if (step == "write")
            return writeText(::open(arg(1).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644),
                             arg(2), "write " + arg(1));
        if (step == "append")
            return writeText(::open(arg(1).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC), arg(2),
                             "append " + arg(1));
        if (step == "overwrite")
            return writeText(::open(arg(1).c_str(), O_WRONLY | O_CLOEXEC), arg(3),
                             "overwrite " + arg(1), std::stol(arg(2)));
        if (step == "fsync" || step == "fdatasync") return syncPath(arg(1), step == "fdatasync");
        if (step == "open") {
            const int fd = ::open(arg(2).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) return systemError("open " + arg(2));
            kept_[arg(1)] = fd;
            return "";
        }
        if (step == "fdwrite") {
            const std::string& text = arg(2);
            return ::write(kept_.at(arg(1)), text.data(), text.size()) == ssize_t(text.size())
                       ? ""
                       : systemError("write");
        }
        if (step == "fdfsync") {
            const int fd = kept_.at(arg(1));
            errno = 0;
            return synced(::fsync(fd), "fsync");
        }
        if (step == "rename")
            return ::rename(arg(1).c_str(), arg(2).c_str()) == 0 ? "" : systemError("rename");
        if (step == "unlink") return ::unlink(arg(1).c_str()) == 0 ? "" : systemError("unlink");
        if (step == "mkdir") return ::mkdir(arg(1).c_str(), 0755) == 0 ? "" : systemError("mkdir");
        if (step == "rmdir") return ::rmdir(arg(1).c_str()) == 0 ? "" : systemError("rmdir");
        if (step == "symlink")
            return ::symlink(arg(1).c_str(), arg(2).c_str()) == 0 ? "" : systemError("symlink");
        if (step == "sync") {
            errno = 0;
            ::sync();
            return synced(0, "sync");
        }
        if (step == "syncfs") {
            const int fd = ::open(arg(1).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return systemError("open " + arg(1));
            errno = 0;
            const std::string error = synced(::syncfs(fd), "syncfs");
            ::close(fd);
            return error;
        }
        if (step == "reuse") return reuse(arg(1), arg(2), value);
        if (step == "loop") {
            const int fd = ::open(arg(1).c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return systemError("open " + arg(1));
            for (int i = 0; i < std::stoi(arg(3)); ++i) {
                char text[32];
                const int n = std::snprintf(text, sizeof text, "%s%06d", arg(2).c_str(), i);
                if (::pwrite(fd, text, size_t(n), 0) != n || ::fsync(fd) != 0) {
                    ::close(fd);
                    return systemError("loop");
                }
            }
            ::close(fd);
            return "";
        }
        if (step == "sql") return sql(arg(1), arg(2));
        if (step == "ino") {
            value = std::to_string(inodeOf(arg(1)));
            return "";
        }
        if (step == "boot") return bootIdentity(arg(1), value);
        return "no such step: " + step;
    }

private:
    // The file system hands a freed inode number out again to the next
    // file made nearby. A file made elsewhere at that moment (other tests)
    // may take it first: then old is made again with the same bytes, synced
    // with its folder (durable as it was, under a new inode), and tried
    // again.
    std::string reuse(const std::string& old, const std::string& made, std::string& value) {
        const size_t slash = old.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : old.substr(0, slash);
        std::string bytes;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (attempt > 0) {
                ::unlink(made.c_str());
                if (const std::string error = writeText(
                        ::open(old.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644), bytes,
                        "make " + old);
                    !error.empty())
                    return error;
                if (const std::string error = syncPath(old, false) + syncPath(folder, false);
                    !error.empty())
                    return error;
            }
            const ino_t inode = inodeOf(old);
            if (attempt == 0 && !readAll(old, bytes)) return systemError("read " + old);
            if (inode == 0 || ::unlink(old.c_str()) != 0) return systemError("unlink " + old);
            const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) return systemError("make " + made);
            ::close(fd);
            if (inodeOf(made) == inode) {
                value = std::to_string(inode);
                return "";
            }
        }
        return "the inode number was not handed out again";
    }

    static std::string bootIdentity(const std::string& how, std::string& value) {
        static const char* const kPath = "/proc/sys/kernel/random/boot_id";
        char text[128] = {};
        if (how == "fopen") {
            FILE* stream = std::fopen(kPath, "r");
            if (stream == nullptr) return systemError("fopen");
            const bool read = std::fgets(text, sizeof text, stream) != nullptr;
            std::fclose(stream);
            if (!read) return "nothing read";
        } else {
            const int fd = how == "openat" ? ::openat(AT_FDCWD, kPath, O_RDONLY | O_CLOEXEC)
                                           : ::open(kPath, O_RDONLY | O_CLOEXEC);
            if (fd < 0) return systemError(how);
            const ssize_t n = ::read(fd, text, sizeof text - 1);
            ::close(fd);
            if (n <= 0) return systemError("read");
        }
        value = text;
        while (!value.empty() && value.back() == '\n') value.pop_back();
        return "";
    }

    std::string sql(const std::string& path, const std::string& statement) {
        sqlite3*& db = databases_[path];
        if (db == nullptr && sqlite3_open(path.c_str(), &db) != SQLITE_OK)
            return "cannot open " + path;
        char* message = nullptr;
        if (sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return "";
        const std::string error = message ? message : "sqlite error";
        sqlite3_free(message);
        return error;
    }

    std::map<std::string, int> kept_;
    std::map<std::string, sqlite3*> databases_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || ::chdir(argv[1]) != 0) {
        std::cerr << "usage: kv_power_cut_child <folder>\n";
        return 2;
    }
    Steps steps;
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::vector<std::string> f = fields(line);
        if (f.empty()) continue;
        std::string value;
        std::string error;
        try {
            error = steps.run(f, value);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (error.empty())
            std::cout << "ok" << (value.empty() ? "" : " " + value) << std::endl;
        else
            std::cout << "failed: " << error << std::endl;
    }
    return 0;
}
