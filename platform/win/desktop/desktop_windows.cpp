/*
 * Keeps an ordered list of top-level windows, front first, optionally shared between processes
 * through a text file. Every public method goes through withList. It takes the in-process mutex
 * and an exclusive flock on the file, reloads the list from the file, runs the operation, and
 * rewrites the file if the operation changed the list. load and save reach the locked descriptor
 * through tlsLockedFd, which is set only while withList runs. With an empty file path, or when the
 * file cannot be opened and locked, the list lives only in memory.
 */
#include "platform/win/desktop/desktop_windows.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace desktop {
namespace {

// stateName and stateFromName must match; any unknown name read back becomes kNormal.
const char* stateName(ShowState s) {
    switch (s) {
        case ShowState::kMinimized: return "minimized";
        case ShowState::kMaximized: return "maximized";
        case ShowState::kHidden: return "hidden";
        default: return "normal";
    }
}

ShowState stateFromName(const std::string& s) {
    if (s == "minimized") return ShowState::kMinimized;
    if (s == "maximized") return ShowState::kMaximized;
    if (s == "hidden") return ShowState::kHidden;
    return ShowState::kNormal;
}

// Names are stored one window per line, fields split by tabs.
std::string clean(std::string s) {
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

// Holds an exclusive lock on the shared desktop file while it lives.
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // On open or lock failure fd_ stays -1, and withList then skips both load and save.
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FileLock() {
        // The descriptor is never shared, so closing it is what releases the flock.
        if (fd_ >= 0) ::close(fd_);  // closing drops the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

std::string readAll(int fd) {
    std::string out;
    ::lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

bool writeAll(int fd, const std::string& text) {
    // Truncates before writing so a shorter list leaves no stale lines from the longer one.
    if (::ftruncate(fd, 0) != 0) return false;
    ::lseek(fd, 0, SEEK_SET);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Passes the locked descriptor from withList to load and save without an extra parameter; it is -1
// outside withList.
thread_local int tlsLockedFd = -1;

}  // namespace

StandInDesktop::StandInDesktop(std::string filePath) : filePath_(std::move(filePath)) {}

template <typename Fn>
auto StandInDesktop::withList(bool modifies, Fn&& fn) -> decltype(fn()) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Without a file path the operation runs on the in-memory list under the mutex only.
    if (filePath_.empty()) return fn();
    FileLock lock(filePath_);
    tlsLockedFd = lock.fd();
    // Reloading on every call picks up changes that other processes made to the file.
    if (lock.fd() >= 0) load();
    auto result = fn();
    // Read-only operations never write, and a changing operation writes only when the lock was
    // taken.
    if (lock.fd() >= 0 && modifies) save();
    tlsLockedFd = -1;
    return result;
}

bool StandInDesktop::load() {
    std::istringstream in(readAll(tlsLockedFd));
    std::vector<DesktopWindow> list;
    std::string line;
    WindowId next = 1;
    while (std::getline(in, line)) {
        // The "next N" line keeps ids from being reused after windows are removed.
        if (line.rfind("next ", 0) == 0) {
            next = std::strtoull(line.c_str() + 5, nullptr, 10);
            continue;
        }
        std::vector<std::string> f;
        std::string::size_type start = 0, tab;
        while ((tab = line.find('\t', start)) != std::string::npos) {
            f.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        f.push_back(line.substr(start));
        // Lines without exactly eight fields, and records with id 0, are skipped; 0 is the "no
        // window" value returned by lookups.
        if (f.size() != 8) continue;
        DesktopWindow w;
        w.id = std::strtoull(f[0].c_str(), nullptr, 10);
        w.className = f[1];
        w.title = f[2];
        w.rect = {std::atoi(f[3].c_str()), std::atoi(f[4].c_str()), std::atoi(f[5].c_str()),
                  std::atoi(f[6].c_str())};
        w.state = stateFromName(f[7]);
        if (w.id == 0) continue;
        // next ends up above both the stored counter and every id read back; for example, "next 3"
        // plus a window with id 7 gives 8.
        next = std::max(next, w.id + 1);
        list.push_back(w);
    }
    list_ = std::move(list);
    // nextId_ only grows, so an id handed out in this process is not handed out again even if the
    // file was emptied.
    nextId_ = std::max(nextId_, next);
    return true;
}

bool StandInDesktop::save() {
    std::ostringstream out;
    out << "next " << nextId_ << "\n";
    for (const auto& w : list_)
        out << w.id << '\t' << clean(w.className) << '\t' << clean(w.title) << '\t' << w.rect.x
            << '\t' << w.rect.y << '\t' << w.rect.width << '\t' << w.rect.height << '\t'
            << stateName(w.state) << "\n";
    return writeAll(tlsLockedFd, out.str());
}

// The pointer points into list_ and is valid only until list_ is reordered or resized.
DesktopWindow* StandInDesktop::find(WindowId id) {
    for (auto& w : list_)
        if (w.id == id) return &w;
    return nullptr;
}

// Returns the topmost window that matches both names, or 0 when none does.
WindowId StandInDesktop::findWindow(const std::string& className, const std::string& title) {
    return withList(false, [&]() -> WindowId {
        for (const auto& w : list_)
            if (w.className == className && w.title == title) return w.id;
        return 0;
    });
}

bool StandInDesktop::getRect(WindowId id, WindowRect* rect) {
    return withList(false, [&] {
        DesktopWindow* w = find(id);
        if (!w) return false;
        if (rect) *rect = w->rect;
        return true;
    });
}

bool StandInDesktop::restore(WindowId id) {
    return withList(true, [&] {
        DesktopWindow* w = find(id);
        if (!w) return false;
        w->state = ShowState::kNormal;
        return true;
    });
}

// Resets the state and raises the window to the top, as setForeground does.
bool StandInDesktop::showNormal(WindowId id) {
    return withList(true, [&] {
        auto it = std::find_if(list_.begin(), list_.end(),
                               [&](const DesktopWindow& w) { return w.id == id; });
        if (it == list_.end()) return false;
        DesktopWindow w = *it;
        w.state = ShowState::kNormal;
        list_.erase(it);
        list_.insert(list_.begin(), w);
        return true;
    });
}

bool StandInDesktop::setPlacement(WindowId id, const WindowRect& normal) {
    return withList(true, [&] {
        DesktopWindow* w = find(id);
        if (!w) return false;
        w->rect = normal;
        w->state = ShowState::kNormal;
        return true;
    });
}

bool StandInDesktop::placeBelow(WindowId id, WindowId insertAfter) {
    return withList(true, [&] {
        // A window cannot be placed below itself, and both ids must exist.
        if (id == insertAfter) return false;
        auto it = std::find_if(list_.begin(), list_.end(),
                               [&](const DesktopWindow& w) { return w.id == id; });
        if (it == list_.end() || !find(insertAfter)) return false;
        DesktopWindow w = *it;
        list_.erase(it);
        // The erase above invalidates iterators, so the anchor is looked up again; for example,
        // [A,B,C] with placeBelow(A,C) becomes [B,C,A].
        auto after = std::find_if(list_.begin(), list_.end(),
                                  [&](const DesktopWindow& x) { return x.id == insertAfter; });
        list_.insert(after + 1, w);
        return true;
    });
}

bool StandInDesktop::setForeground(WindowId id) {
    return withList(true, [&] {
        auto it = std::find_if(list_.begin(), list_.end(),
                               [&](const DesktopWindow& w) { return w.id == id; });
        if (it == list_.end()) return false;
        // Moves the window to the front and keeps the order of the rest; for example, [A,B,C] with
        // C becomes [C,A,B].
        std::rotate(list_.begin(), it, it + 1);
        return true;
    });
}

WindowId StandInDesktop::topWindow() {
    return withList(false, [&]() -> WindowId { return list_.empty() ? 0 : list_.front().id; });
}

WindowId StandInDesktop::windowBelow(WindowId id) {
    return withList(false, [&]() -> WindowId {
        // Returns 0 for the bottom window and for an unknown id.
        for (size_t i = 0; i + 1 < list_.size(); ++i)
            if (list_[i].id == id) return list_[i + 1].id;
        return 0;
    });
}

WindowId StandInDesktop::addWindow(const std::string& className, const std::string& title,
                                   const WindowRect& rect) {
    // A new window gets the next id and goes on top.
    return withList(true, [&]() -> WindowId {
        DesktopWindow w;
        w.id = nextId_++;
        w.className = className;
        w.title = title;
        w.rect = rect;
        list_.insert(list_.begin(), w);
        return w.id;
    });
}

void StandInDesktop::removeWindow(WindowId id) {
    withList(true, [&] {
        list_.erase(std::remove_if(list_.begin(), list_.end(),
                                   [&](const DesktopWindow& w) { return w.id == id; }),
                    list_.end());
        // The dummy return value gives withList a non-void result to store.
        return 0;
    });
}

void StandInDesktop::setRect(WindowId id, const WindowRect& rect) {
    withList(true, [&] {
        if (DesktopWindow* w = find(id)) w->rect = rect;
        return 0;
    });
}

std::vector<DesktopWindow> StandInDesktop::windows() {
    return withList(false, [&] { return list_; });
}

bool StandInDesktop::getState(WindowId id, ShowState* state) {
    return withList(false, [&] {
        DesktopWindow* w = find(id);
        if (!w) return false;
        if (state) *state = w->state;
        return true;
    });
}

void StandInDesktop::setHidden(WindowId id, bool hidden) {
    withList(true, [&] {
        DesktopWindow* w = find(id);
        // Un-hiding only changes windows that are hidden; a minimized or maximized window keeps
        // its state.
        if (w && hidden)
            w->state = ShowState::kHidden;
        else if (w && w->state == ShowState::kHidden)
            w->state = ShowState::kNormal;
        return 0;
    });
}

void StandInDesktop::setState(WindowId id, ShowState state) {
    withList(true, [&] {
        if (DesktopWindow* w = find(id)) w->state = state;
        return 0;
    });
}

StandInDesktop& systemDesktop() {
    // KV_DESKTOP_FILE is read once, at the first call; when it is unset the list stays in memory
    // for this process.
    static StandInDesktop desk([] {
        const char* f = std::getenv("KV_DESKTOP_FILE");
        return std::string(f ? f : "");
    }());
    return desk;
}

}  // namespace desktop
