#pragma once
// The page console: lets another process play the page's script in this
// process's engine, through a Unix domain socket (console_protocol.h).
//
// When started, it becomes the engine's page handler with a page script for
// every address: on load the script creates one request object and sends
// "initialize" with the page's bridge name, as the real page does first;
// clients' "send" lines then go through that request object and every reply
// its callback receives is written to the clients. Each line the console
// writes is kept for the life of the process, so a client that connects
// reads everything from the first line on, then the live lines.
//
// Threads: started and ended on the thread that starts and ends the
// embedding, while the engine runs. A socket thread (socket_server.h)
// accepts clients, reads their lines and writes the record; sends run on the
// engine's main thread, where the page script and its request objects live.
// Ending the console unloads the page, writes what it can without waiting
// for slow clients, closes every connection and removes the socket file.
#include <memory>
#include <string>

namespace xre::console {

constexpr const char* kConsoleEnvironmentVariable = "KV_PAGE_CONSOLE";

class PageConsole {
public:
    // Listens at `path` and becomes the running engine's page handler. Null,
    // with the reason on standard error, when it cannot.
    static std::unique_ptr<PageConsole> start(const std::string& path);
    // As start, at the path that KV_PAGE_CONSOLE names; null when it is unset.
    static std::unique_ptr<PageConsole> startFromEnvironment();
    ~PageConsole();
    PageConsole(const PageConsole&) = delete;
    PageConsole& operator=(const PageConsole&) = delete;

private:
    struct Parts;
    explicit PageConsole(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace xre::console
