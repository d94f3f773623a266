#pragma once
// A client of the page console (console_protocol.h) in a running program:
// connects to its socket, sends messages as the page's script and collects
// every line the console writes, the history first.
//
// Threads: a reader thread owns the socket's reading side and appends each
// line to `lines_` under `mutex_`, signalling `changed_`; every public
// function may be called from any thread (writes are serialised by
// `writeMutex_`). The destructor (or close) shuts the socket down and joins
// the reader. A broken connection ends the reader: waits then fail, and
// send throws ConsoleError.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/browser/console/console_protocol.h"

namespace xre::console {

class ConsoleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ConsoleClient {
public:
    ConsoleClient() = default;
    ~ConsoleClient();
    ConsoleClient(const ConsoleClient&) = delete;
    ConsoleClient& operator=(const ConsoleClient&) = delete;

    // Connects to the console at `path`, trying again until `timeout` (the
    // program may not listen yet). Throws ConsoleError on failure.
    void connect(const std::string& path, std::chrono::milliseconds timeout);
    // Ends the connection; the lines read so far stay.
    void close();
    // False once the console ended the connection (or before connect).
    bool connected() const;

    // Sends `message` with `payload` through the page's request object and
    // waits for the console's answer. Returns the seq of its "sent" line;
    // throws ConsoleError with the reason on "refused", a lost connection
    // or no answer within `timeout`.
    std::int64_t send(const std::string& message, const std::string& payload,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until every line the console wrote before this call has arrived
    // (the history, after a connect); throws ConsoleError when the console
    // does not answer within `timeout`.
    void sync(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Writes one raw client line made of `fields` (escaped here).
    void sendFields(const std::vector<std::string>& fields);

    // Every line received so far, in seq order.
    std::vector<ConsoleLine> lines() const;
    // The first line after `sinceSeq` that `match` accepts, waiting up to
    // `timeout`; nothing on time-out or when the connection ended first.
    std::optional<ConsoleLine> waitFor(const std::function<bool(const ConsoleLine&)>& match,
                                       std::chrono::milliseconds timeout,
                                       std::int64_t sinceSeq = 0) const;
    // Lines the console wrote that were not console lines, for diagnosis.
    std::vector<std::string> unreadable() const;

private:
    void readLoop(int fd);

    int fd_ = -1;
    std::thread reader_;
    std::mutex writeMutex_;
    std::atomic<bool> open_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ConsoleLine> lines_;       // guarded by mutex_
    std::vector<std::string> unreadable_;  // guarded by mutex_
    bool ended_ = true;                    // guarded by mutex_
};

}  // namespace xre::console
