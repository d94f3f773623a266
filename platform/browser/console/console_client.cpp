/*
 * Connects to the console's Unix socket, retrying until a deadline, then starts a reader thread.
 * That thread splits what arrives into lines, parses each with parseLine and appends it to lines_
 * or unreadable_ under mutex_, waking waiters through changed_. Requests carry a fresh tag, go out
 * through sendFields under writeMutex_, and waitFor finds the answer by scanning lines_ for that
 * tag. ended_ marks that the reader has stopped. close shuts the socket so the reader's recv
 * returns and the thread can be joined before the descriptor is closed.
 */
#include "platform/browser/console/console_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace xre::console {
namespace {

// Loops because send may write only part of the text. MSG_NOSIGNAL makes a closed peer give an
// error instead of SIGPIPE, and a zero-byte write counts as failure so the loop cannot spin.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

ConsoleClient::~ConsoleClient() {
    close();
}

void ConsoleClient::connect(const std::string& path, std::chrono::milliseconds timeout) {
    // Ends any earlier connection and joins its reader first. Assigning a new thread to a joinable
    // reader_ would terminate the program.
    close();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating zero, so a path exactly sizeof sun_path bytes long
    // is refused too.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        throw ConsoleError("page console: unusable socket path \"" + path + "\"");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int lastError = 0;
    while (true) {
        // A new socket is made for each attempt, since a socket whose connect failed is closed
        // rather than reused.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            throw ConsoleError(std::string("page console: socket: ") + std::strerror(errno));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            fd_ = fd;
            break;
        }
        // errno is saved before close can change it.
        lastError = errno;
        ::close(fd);
        // The deadline is checked only after a failed attempt, so at least one connect is tried
        // even with a zero timeout.
        if (std::chrono::steady_clock::now() >= deadline)
            throw ConsoleError("page console: cannot connect to \"" + path +
                               "\": " + std::strerror(lastError));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Reset before the reader starts, so connected() stays true from here until the reader
        // sees the end.
        ended_ = false;
    }
    open_ = true;
    // The reader gets the descriptor by value and never reads fd_, which close later sets to -1.
    reader_ = std::thread([this, fd = fd_] { readLoop(fd); });
}

void ConsoleClient::close() {
    if (fd_ < 0) return;
    // Cleared first so sendFields refuses new writes. shutdown then makes the reader's blocked
    // recv return, so the join cannot hang.
    open_ = false;
    ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
    fd_ = -1;
}

bool ConsoleClient::connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !ended_;
}

void ConsoleClient::readLoop(int fd) {
    std::string pending;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed or close shut the socket down; either one ends the reader and
        // sets ended_.
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        std::vector<ConsoleLine> got;
        std::vector<std::string> bad;
        // Example: pending "1\tload\ta\n2\tun" yields one line, and "2\tun" is kept for the next
        // recv.
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string text = pending.substr(start, end - start);
            ConsoleLine line;
            if (parseLine(text, line))
                got.push_back(std::move(line));
            else
                bad.push_back(text);
        }
        pending.erase(0, start);
        // Without a complete line there is nothing to publish, so waiters are not woken.
        if (got.empty() && bad.empty()) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        for (ConsoleLine& line : got) lines_.push_back(std::move(line));
        for (std::string& text : bad) unreadable_.push_back(std::move(text));
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

void ConsoleClient::sendFields(const std::vector<std::string>& fields) {
    std::lock_guard<std::mutex> lock(writeMutex_);
    // Sends the escaped fields joined by TAB plus '\n'. A failed write, or a client that is not
    // connected, throws.
    if (fd_ < 0 || !open_ || !writeAll(fd_, joinFields(fields) + '\n'))
        throw ConsoleError("page console: the connection is closed");
}

namespace {

// Unique within the program's console, so each client finds its own answer.
std::string nextTag() {
    // The process id keeps tags apart between processes sharing one console, and the atomic
    // counter gives concurrent calls in this process different numbers.
    static std::atomic<std::uint64_t> next{1};
    return "c" + std::to_string(::getpid()) + "." + std::to_string(next++);
}

}  // namespace

void ConsoleClient::sync(std::chrono::milliseconds timeout) {
    const std::string tag = nextTag();
    // The console writes "synced" after every line it wrote before this request, so when the
    // answer arrives the earlier history is already in lines_.
    sendFields({kind::kSync, tag});
    const auto answer = waitFor(
        [&tag](const ConsoleLine& line) {
            return line.kind == kind::kSynced && !line.fields.empty() && line.fields[0] == tag;
        },
        timeout);
    // Asks whether the reader has ended, to tell a lost connection from a slow console.
    if (!answer)
        throw ConsoleError(connected() ? "page console: no answer to a sync in time"
                                       : "page console: the connection ended before a sync");
}

std::int64_t ConsoleClient::send(const std::string& message, const std::string& payload,
                                 std::chrono::milliseconds timeout) {
    const std::string tag = nextTag();
    sendFields({kind::kSend, tag, message, payload});
    const auto answer = waitFor(
        [&tag](const ConsoleLine& line) {
            // Either answer kind carrying this tag ends the wait; in both, the tag is the first
            // field.
            return (line.kind == kind::kSent || line.kind == kind::kRefused) &&
                   !line.fields.empty() && line.fields[0] == tag;
        },
        timeout);
    if (!answer) {
        if (!connected())
            throw ConsoleError("page console: the connection ended before \"" + message +
                               "\" was answered");
        throw ConsoleError("page console: no answer to \"" + message + "\" in time");
    }
    if (answer->kind == kind::kRefused)
        throw ConsoleError("page console refused \"" + message + "\": " +
                           (answer->fields.size() > 1 ? answer->fields[1] : std::string()));
    // The seq of the "sent" line, so callers can take the lines from it on.
    return answer->seq;
}

std::vector<ConsoleLine> ConsoleClient::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> ConsoleClient::unreadable() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unreadable_;
}

std::optional<ConsoleLine> ConsoleClient::waitFor(
    const std::function<bool(const ConsoleLine&)>& match, std::chrono::milliseconds timeout,
    std::int64_t sinceSeq) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex_);
    // checked keeps its place across wakeups, so match tests each line only once.
    size_t checked = 0;
    while (true) {
        for (; checked < lines_.size(); ++checked)
            if (lines_[checked].seq > sinceSeq && match(lines_[checked])) return lines_[checked];
        // Received lines are searched before ended_ is checked, so an answer that arrived before
        // the connection closed is still found.
        if (ended_) return std::nullopt;
        // When lines arrived just before the timeout, the loop makes one last scan; the wait then
        // times out at once and returns. A spurious wakeup only rescans.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
            checked == lines_.size())
            return std::nullopt;
    }
}

}  // namespace xre::console
