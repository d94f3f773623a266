#pragma once
// The page console's socket: a Unix domain socket whose clients read the
// journal from its first line on and write command lines.
//
// Threads: listen, start and stop on the owner's thread; one socket thread
// (started by start) does every accept, read and write, without blocking on
// any client: each client has its own place in the journal and its own
// unwritten bytes. The journal's wake-up (a pipe) and an atomic stop flag
// reach the socket thread. stop writes what each client can take at once,
// then closes every connection and removes the socket file if it is still
// ours. A client that fails or sends an overlong line is dropped alone.
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/browser/console/journal.h"

namespace xre::console {

class SocketServer {
public:
    // Called on the socket thread with each complete client line (without
    // its end).
    using LineHandler = std::function<void(const std::string& line)>;

    SocketServer(Journal& journal, LineHandler onLine);
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Creates the socket at `path` (mode 0600), replacing a stale socket
    // file; false with the reason in `why`.
    bool listen(const std::string& path, std::string& why);
    void start();
    void stop();

private:
    struct Client;
    void run();
    bool readFrom(Client& client);
    bool writeTo(Client& client);

    Journal& journal_;
    const LineHandler onLine_;
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace xre::console
