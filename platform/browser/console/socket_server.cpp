/*
 * Runs a Unix domain socket on its own thread: it feeds each complete line a client sends to the
 * line handler and streams the journal to every client from that client's own position. listen
 * prepares the socket and a wake pipe on the owner's thread; start hands the pipe's write end to
 * the journal and starts run; stop clears the journal's wake, raises the stop flag, wakes and
 * joins the thread, then closes the descriptors. Each round of run polls, reads, writes, drops
 * failed clients and then accepts new ones.
 */
#include "platform/browser/console/socket_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/browser/console/console_protocol.h"

namespace xre::console {
namespace {

// A client may not hold more than this unfinished: it is dropped instead.
constexpr size_t kMaxLineBytes = 1 << 20;
// How much of the journal is taken for one client at a time.
constexpr size_t kWriteChunkBytes = 64 * 1024;
constexpr size_t kMaxClients = 8;

// Resetting to -1 makes a second close harmless, which matters because stop runs again from the
// destructor.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Whether a live program, not a stale file, answers at the address.
bool someoneListens(const sockaddr_un& address) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool live =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    closeFd(fd);
    return live;
}

}  // namespace

struct SocketServer::Client {
    int fd = -1;
    size_t next = 0;  // the journal's index of the next line to take
    std::string out;  // taken, not yet written
    std::string in;   // read, not yet a whole line
};

SocketServer::SocketServer(Journal& journal, LineHandler onLine)
    : journal_(journal), onLine_(std::move(onLine)) {}

SocketServer::~SocketServer() {
    stop();
}

bool SocketServer::listen(const std::string& path, std::string& why) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        why = "the path is empty or too long for a socket";
        return false;
    }
    // The length check above leaves room for the terminating zero that this copy includes.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        // Left by a program that ended without removing it. Anything else
        // there belongs to someone: it is not touched.
        if (!S_ISSOCK(info.st_mode)) {
            why = "\"" + path + "\" exists and is not a socket";
            return false;
        }
        if (someoneListens(address)) {
            why = "another program listens there";
            return false;
        }
        if (::unlink(path.c_str()) != 0) {
            why = errnoText("cannot remove the old socket");
            return false;
        }
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = errnoText("socket");
        return false;
    }
    // Nobody can connect between bind and listen, so the mode is set before
    // anyone can use the socket.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        why = errnoText("bind");
        closeFd(fd);
        return false;
    }
    // The lstat after chmod records the device and inode of the file this server made, so stop can
    // later tell whether the path still names that file.
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &info) != 0 ||
        ::listen(fd, 4) != 0) {
        why = errnoText("chmod or listen");
        closeFd(fd);
        ::unlink(path.c_str());
        return false;
    }
    int wake[2];
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        why = errnoText("pipe");
        closeFd(fd);
        ::unlink(path.c_str());
        return false;
    }
    path_ = path;
    device_ = info.st_dev;
    inode_ = info.st_ino;
    listenFd_ = fd;
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    return true;
}

void SocketServer::start() {
    if (listenFd_ < 0 || thread_.joinable()) return;
    // The descriptor is copied into the callback rather than read through this, so the callback
    // carries its own copy of the pipe's write end.
    const int wakeFd = wakeWrite_;
    journal_.setWake([wakeFd] {
        const char byte = 1;
        // A full pipe already wakes the thread.
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &byte, 1);
    });
    thread_ = std::thread([this] { run(); });
}

void SocketServer::stop() {
    // The wake is cleared first, so journal appends made after this point no longer write to a
    // pipe that is about to be closed.
    journal_.setWake(nullptr);
    if (thread_.joinable()) {
        stopping_ = true;
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
        thread_.join();
    }
    closeFd(listenFd_);
    closeFd(wakeRead_);
    closeFd(wakeWrite_);
    if (!path_.empty()) {
        struct stat info {};
        // The file is removed only if it is still the socket this server created; a file that
        // another program put at the same path is left alone.
        if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_)
            ::unlink(path_.c_str());
        path_.clear();
    }
}

bool SocketServer::readFrom(Client& client) {
    char buffer[4096];
    while (true) {
        // The loop drains the socket until it would block. A return of zero (the peer closed) or
        // any error other than EINTR drops the client.
        const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        client.in.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t end; (end = client.in.find('\n', start)) != std::string::npos;
             start = end + 1) {
            size_t length = end - start;
            // A line ending in CRLF loses its carriage return: the buffer "ab\r\ncd" passes "ab"
            // to the handler and keeps "cd".
            if (length > 0 && client.in[end - 1] == '\r') --length;
            onLine_(client.in.substr(start, length));
        }
        client.in.erase(0, start);
        // Only the unfinished tail is measured, after every whole line has been handed on, so a
        // single large read of many short lines is not dropped.
        if (client.in.size() > kMaxLineBytes) {
            journal_.append(kind::kError,
                            {"a client line is longer than " + std::to_string(kMaxLineBytes) +
                             " bytes: the client is dropped"});
            return false;
        }
    }
}

bool SocketServer::writeTo(Client& client) {
    while (true) {
        // A new chunk is taken only once the previous one is fully sent; next becomes the journal
        // index that read returns.
        if (client.out.empty())
            client.next = journal_.read(client.next, client.out, kWriteChunkBytes);
        if (client.out.empty()) return true;
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        const ssize_t n = ::send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        client.out.erase(0, static_cast<size_t>(n));
    }
}

void SocketServer::run() {
    std::vector<Client> clients;
    std::vector<pollfd> polled;
    while (!stopping_) {
        polled.clear();
        // Slot 0 is the listening socket and slot 1 the wake pipe, so client i's entry is at i +
        // 2. This holds because new clients are added only after this round's results are used.
        polled.push_back({listenFd_, POLLIN, 0});
        polled.push_back({wakeRead_, POLLIN, 0});
        const size_t journalSize = journal_.size();
        for (const Client& client : clients) {
            short events = POLLIN;
            // POLLOUT is requested only when the client has bytes or journal lines waiting;
            // otherwise poll would return at once on every idle connection.
            if (!client.out.empty() || client.next < journalSize) events |= POLLOUT;
            polled.push_back({client.fd, events, 0});
        }
        // poll waits with no timeout; a journal append or stop ends the wait through a byte on the
        // wake pipe. An EINTR failure simply starts a new round.
        if (::poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) {
            std::fprintf(stderr, "page console: %s: the console stops\n",
                         errnoText("poll").c_str());
            break;
        }
        if (polled[1].revents != 0) {
            // The pipe is drained so that it does not stay readable and make every later poll
            // return at once.
            char drain[256];
            while (::read(wakeRead_, drain, sizeof drain) > 0) {
            }
        }
        // A client whose read fails is marked here and then skipped by the write pass below.
        std::vector<bool> keep(clients.size(), true);
        for (size_t i = 0; i < clients.size(); ++i) {
            const short events = polled[i + 2].revents;
            if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) keep[i] = readFrom(clients[i]);
        }
        // Every client, not only the writable ones: new lines may wait. A
        // client that is gone may still have left lines to read.
        for (size_t i = 0; i < clients.size(); ++i)
            if (keep[i] && !writeTo(clients[i])) {
                readFrom(clients[i]);
                keep[i] = false;
            }
        std::vector<Client> kept;
        for (size_t i = 0; i < clients.size(); ++i) {
            if (keep[i])
                kept.push_back(std::move(clients[i]));
            else
                closeFd(clients[i].fd);
        }
        clients.swap(kept);
        if ((polled[0].revents & POLLIN) != 0) {
            while (true) {
                // The listening socket is non-blocking, so this loop accepts every pending
                // connection and stops when accept4 reports none is left.
                int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) break;
                // At kMaxClients, a new connection is closed at once and an error line is added to
                // the journal, which the connected clients then receive.
                if (clients.size() >= kMaxClients) {
                    closeFd(fd);
                    journal_.append(kind::kError, {"too many clients: a connection was refused"});
                    continue;
                }
                // Its history is written in the next round, after its
                // first lines are read.
                Client client;
                client.fd = fd;
                clients.push_back(std::move(client));
            }
        }
    }
    // Ending: what each client takes at once, and no more.
    for (Client& client : clients) {
        // One writeTo per client: it returns as soon as a client would block, so stopping never
        // waits on a slow reader.
        writeTo(client);
        closeFd(client.fd);
    }
}

}  // namespace xre::console
