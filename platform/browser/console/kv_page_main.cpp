// kv_page: pokes the page console of a running program by hand.
//   kv_page --console PATH [--wait-load TEXT] [--timeout S] send MESSAGE PAYLOAD
//     sends one message as the page's script and prints the console's lines
//     that follow within a second (its "sent" line and the replies);
//   kv_page --console PATH [--timeout S] history
//     prints every line the console has written so far.
// Exit code 0 on success, 1 when the console refused or could not be
// reached, 2 for bad arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/browser/console/console_client.h"

namespace {

using namespace std::chrono_literals;
using xre::console::ConsoleLine;

int usage() {
    std::fprintf(stderr,
                 "usage: kv_page --console PATH [--wait-load TEXT] [--timeout S] send MESSAGE "
                 "PAYLOAD\n"
                 "       kv_page --console PATH [--timeout S] history\n");
    return 2;
}

void print(const ConsoleLine& line) {
    std::fputs(xre::console::formatLine(line).c_str(), stdout);
}

// Waits until no line has arrived for `quiet`, up to `limit`.
void settle(const xre::console::ConsoleClient& client, std::chrono::milliseconds quiet,
            std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    size_t seen = client.lines().size();
    auto lastChange = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline && client.connected()) {
        std::this_thread::sleep_for(20ms);
        const size_t now = client.lines().size();
        if (now != seen) {
            seen = now;
            lastChange = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastChange >= quiet) {
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    std::string waitLoad;
    double timeoutSeconds = 10;
    std::vector<std::string> command;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--console" || arg == "--wait-load" || arg == "--timeout") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--console") {
                path = value;
            } else if (arg == "--wait-load") {
                waitLoad = value;
            } else {
                char* end = nullptr;
                timeoutSeconds = std::strtod(value.c_str(), &end);
                if (end == value.c_str() || *end != '\0' || !(timeoutSeconds > 0)) return usage();
            }
        } else {
            command.push_back(arg);
        }
    }
    const bool history = command.size() == 1 && command[0] == "history";
    const bool send = command.size() == 3 && command[0] == "send";
    if (path.empty() || (!history && !send)) return usage();
    const auto timeout = std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000));

    try {
        xre::console::ConsoleClient client;
        client.connect(path, timeout);
        if (history) {
            settle(client, 300ms, timeout);
            for (const ConsoleLine& line : client.lines()) print(line);
            return 0;
        }
        if (!waitLoad.empty() && !client.waitFor(
                                     [&waitLoad](const ConsoleLine& line) {
                                         return line.kind == xre::console::kind::kLoad &&
                                                !line.fields.empty() &&
                                                line.fields[0].find(waitLoad) != std::string::npos;
                                     },
                                     timeout)) {
            std::fprintf(stderr, "kv_page: no page matching \"%s\" loaded in time\n",
                         waitLoad.c_str());
            return 1;
        }
        const std::int64_t sent = client.send(command[1], command[2], timeout);
        settle(client, 1000ms, 1000ms);
        for (const ConsoleLine& line : client.lines())
            if (line.seq >= sent) print(line);
        return 0;
    } catch (const xre::console::ConsoleError& error) {
        std::fprintf(stderr, "kv_page: %s\n", error.what());
        return 1;
    }
}
