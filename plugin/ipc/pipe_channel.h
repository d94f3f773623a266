#pragma once
// One end of a named pipe: a Unix-domain stream socket (pipe_path.h) that
// carries frames (frame_codec.h).
//
// A server (createPipe) listens and serves one peer at a time; when that peer
// goes, it waits for the next one. A further peer that arrives while one is
// served is closed at once, so it sees its connection lost instead of
// hanging. A client (connectToPipe) holds one connection until either side
// ends it.
//
// Threads: one I/O thread per channel, started by createPipe or
// connectToPipe, accepts, reads and decodes. PipeEvents are called on that
// thread, one at a time and never under the channel's locks, so an event may
// call sendMessage or isConnected, but never disconnect. sendMessage may be
// called from any thread; writeMutex_ serialises writes and guards connFd_
// against the I/O thread closing it. A blocked write gives up after
// kSendTimeoutMs.
// Failure: a peer that closes, a read error and a frame that breaks the
// format end the connection and are reported through connectionLost. A local
// disconnect() reports nothing. The owner calls disconnect() (or destroys
// the channel) before the PipeEvents it passed go away.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "plugin/ipc/frame_codec.h"

namespace kvipc {

class PipeEvents {
public:
    virtual ~PipeEvents() = default;
    virtual void connectionMade() = 0;
    virtual void connectionLost() = 0;
    // One complete frame body.
    virtual void messageReceived(const std::string& body) = 0;
};

class PipeChannel {
public:
    static constexpr int kSendTimeoutMs = 2000;

    explicit PipeChannel(PipeEvents& events);
    ~PipeChannel();
    PipeChannel(const PipeChannel&) = delete;
    PipeChannel& operator=(const PipeChannel&) = delete;

    // Serves the pipe. False when it cannot be created or another process
    // serves it already. Ends any earlier use of this channel first.
    bool createPipe(const std::string& name);
    // Connects to a served pipe. False when nobody serves it. Ends any
    // earlier use of this channel first.
    bool connectToPipe(const std::string& name);
    bool isConnected() const { return connected_.load(); }
    // Sends body as one frame. False when not connected, when the body is
    // empty or too long for a frame, or when the write fails.
    bool sendMessage(const std::string& body);
    // Ends serving or the connection and waits for the I/O thread.
    void disconnect();

private:
    void ioLoop();
    void acceptPeer();
    // Reads what is there; false when the connection must end.
    bool readPeer();
    // True when the current peer has gone (its last messages delivered and
    // the connection closed as lost); false while it is still there.
    bool finishGonePeer();
    void closeConnection();

    PipeEvents& events_;
    std::thread io_;
    std::atomic<bool> connected_{false};
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int listenFd_ = -1;  // set before io_ starts and cleared after it ends
    std::string socketPath_;
    FrameDecoder decoder_;  // I/O thread only

    std::mutex writeMutex_;
    int connFd_ = -1;  // guarded by writeMutex_; changed only by the I/O thread while it runs
};

}  // namespace kvipc
