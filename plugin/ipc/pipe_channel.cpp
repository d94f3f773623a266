/*
 * Runs one end of a Unix-domain stream socket. createPipe binds and listens, and connectToPipe
 * connects; either one starts an I/O thread whose ioLoop polls the wake pipe, the listening socket
 * and the current connection. Readable data passes through readPeer into the FrameDecoder and
 * comes out as messageReceived events, while sendMessage writes whole frames from any thread under
 * writeMutex_. disconnect stops the thread by writing to the wake pipe and joining it, then closes
 * the sockets and removes the socket file; both start functions call it first, so at most one I/O
 * thread runs per channel.
 */
#include "plugin/ipc/pipe_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plugin/ipc/pipe_path.h"
#include "utl/log/syslog.h"

namespace kvipc {
namespace {

bool makeAddress(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    // Refuses an empty path, which is what pipeSocketPath returns on failure; the size test leaves
    // room for the terminating NUL copied below.
    if (path.empty() || path.size() >= sizeof(addr->sun_path)) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

int connectTo(const std::string& path) {
    sockaddr_un addr;
    if (!makeAddress(path, &addr)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void setSendTimeout(int fd) {
    timeval tv{};
    // Splits milliseconds into seconds and microseconds: 2000 gives 2 s and 0 µs, while 2500 would
    // give 2 s and 500000 µs.
    tv.tv_sec = PipeChannel::kSendTimeoutMs / 1000;
    tv.tv_usec = (PipeChannel::kSendTimeoutMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

}  // namespace

PipeChannel::PipeChannel(PipeEvents& events) : events_(events) {
    int fds[2];
    // The pipe is non-blocking so that disconnect's drain loop stops once it is empty. If creation
    // fails, both ends stay -1 and the start functions refuse to run.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
}

PipeChannel::~PipeChannel() {
    // Joins the I/O thread before the wake pipe it polls is closed.
    disconnect();
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

bool PipeChannel::createPipe(const std::string& name) {
    static const char* const kFn = "PipeChannel::createPipe";
    disconnect();
    if (wakeRead_ < 0) return false;
    const std::string path = pipeSocketPath(name);
    sockaddr_un addr;
    if (!makeAddress(path, &addr)) return false;
    // A socket file that answers belongs to a running server; one that does
    // not is left over from a server that died, and is replaced.
    int probe = connectTo(path);
    if (probe >= 0) {
        ::close(probe);
        utl::syslog(utl::kLogErr, "%s: pipe %s is served already", kFn, name.c_str());
        return false;
    }
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Gives the socket file owner-only permissions while it is created; the old mask is restored
    // whatever bind returns.
    const mode_t old = ::umask(077);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::umask(old);
    if (!bound || ::listen(fd, 4) != 0) {
        utl::syslog(utl::kLogErr, "%s: cannot serve %s: %m", kFn, path.c_str());
        ::close(fd);
        return false;
    }
    // Set before the thread starts, so ioLoop sees the listening socket on its first pass.
    listenFd_ = fd;
    socketPath_ = path;
    io_ = std::thread(&PipeChannel::ioLoop, this);
    return true;
}

bool PipeChannel::connectToPipe(const std::string& name) {
    disconnect();
    if (wakeRead_ < 0) return false;
    int fd = connectTo(pipeSocketPath(name));
    if (fd < 0) return false;
    setSendTimeout(fd);
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        connFd_ = fd;
    }
    decoder_ = FrameDecoder();
    // Marked connected before the thread runs, so connectionMade, raised on the I/O thread,
    // already sees isConnected as true.
    connected_ = true;
    io_ = std::thread([this] {
        events_.connectionMade();
        ioLoop();
    });
    return true;
}

bool PipeChannel::sendMessage(const std::string& body) {
    std::string frame;
    if (!encodeFrame(body, &frame)) return false;
    // The lock is held for the whole frame, so frames from different threads never interleave on
    // the socket.
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (connFd_ < 0) return false;
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // Loops because send may write only part of the frame. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a signal, and the send timeout makes a stuck write fail.
        ssize_t n = ::send(connFd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A partial frame would break the stream for the peer: end it.
            if (sent > 0) ::shutdown(connFd_, SHUT_RDWR);
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void PipeChannel::disconnect() {
    if (io_.joinable()) {
        const char byte = 1;
        (void)!::write(wakeWrite_, &byte, 1);
        io_.join();
        char drain[16];
        // Empties the wake pipe so that a later ioLoop does not see this byte and end at once.
        while (::read(wakeRead_, drain, sizeof(drain)) > 0) {
        }
    }
    closeConnection();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(socketPath_.c_str());
        socketPath_.clear();
    }
}

void PipeChannel::closeConnection() {
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (connFd_ >= 0) ::close(connFd_);
    connFd_ = -1;
    connected_ = false;
}

void PipeChannel::ioLoop() {
    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        // The poll set is rebuilt on each pass because the connection can open and close between
        // polls; listenAt and connAt record where each socket landed, or -1.
        fds[count++] = {wakeRead_, POLLIN, 0};
        const int listenAt = listenFd_ >= 0 ? static_cast<int>(count) : -1;
        if (listenFd_ >= 0) fds[count++] = {listenFd_, POLLIN, 0};
        const int connAt = connFd_ >= 0 ? static_cast<int>(count) : -1;
        if (connFd_ >= 0) fds[count++] = {connFd_, POLLIN, 0};
        if (listenAt < 0 && connAt < 0) return;  // a client whose peer went
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            utl::syslog(utl::kLogErr, "%s: poll failed: %m", "PipeChannel::ioLoop");
            return;
        }
        // Checked first, so a stop request wins over pending data or new peers.
        if (fds[0].revents) return;  // disconnect()
        // The connection is handled before accept, so a peer that left in this round frees its
        // slot before a new one is considered.
        if (connAt >= 0 && fds[connAt].revents && !readPeer()) {
            closeConnection();
            events_.connectionLost();
        }
        if (listenAt >= 0 && fds[listenAt].revents) acceptPeer();
    }
}

void PipeChannel::acceptPeer() {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // A peer that reconnects at once may find its old connection still here,
    // with its last messages unread: those are delivered and the old
    // connection closed first, so the new one is not taken for a second peer.
    if (connFd_ >= 0 && !finishGonePeer()) {
        utl::syslog(utl::kLogWarning, "%s: refused a second peer", "PipeChannel::acceptPeer");
        ::close(fd);
        return;
    }
    setSendTimeout(fd);
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        connFd_ = fd;
    }
    decoder_ = FrameDecoder();
    connected_ = true;
    events_.connectionMade();
}

bool PipeChannel::finishGonePeer() {
    for (;;) {
        pollfd peer{connFd_, POLLIN, 0};
        // With a zero timeout only data already waiting counts; if nothing is readable the old
        // peer is still there, and the new one is refused.
        if (::poll(&peer, 1, 0) <= 0 || peer.revents == 0) return false;  // still there
        // Keeps reading until the old peer's end of stream, delivering its remaining frames along
        // the way.
        if (!readPeer()) {
            closeConnection();
            events_.connectionLost();
            return true;
        }
    }
}

bool PipeChannel::readPeer() {
    char buffer[65536];
    ssize_t n = ::recv(connFd_, buffer, sizeof(buffer), 0);
    // An interrupted or empty non-blocking read keeps the connection; a return of zero bytes means
    // the peer closed.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    decoder_.append(buffer, static_cast<std::size_t>(n));
    std::string body;
    // Delivers every complete frame from this read before returning; a partial frame stays in the
    // decoder for the next read.
    for (;;) {
        switch (decoder_.next(&body)) {
            case FrameDecoder::Result::kNeedMore:
                return true;
            case FrameDecoder::Result::kMessage:
                events_.messageReceived(body);
                break;
            case FrameDecoder::Result::kBadFrame:
                utl::syslog(utl::kLogErr, "%s: bad frame header; closing the connection",
                            "PipeChannel::readPeer");
                return false;
        }
    }
}

}  // namespace kvipc
