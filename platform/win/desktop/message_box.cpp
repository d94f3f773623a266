/*
 * Sends each box to the file named by KV_MESSAGE_BOX_FILE when that is set, even if a handler is
 * installed. Otherwise it goes to the installed handler, and with neither it goes to standard
 * error.
 */
#include "platform/win/desktop/message_box.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace desktop {
namespace {

std::mutex& handlerMutex() {
    static std::mutex m;
    return m;
}

MessageBoxHandler& handler() {
    static MessageBoxHandler h;
    return h;
}

}  // namespace

void setMessageBoxHandler(MessageBoxHandler h) {
    std::lock_guard<std::mutex> guard(handlerMutex());
    handler() = std::move(h);
}

int showMessageBox(const std::string& title, const std::string& text) {
    if (const char* file = std::getenv("KV_MESSAGE_BOX_FILE"); file && *file) {
        std::ofstream out(file, std::ios::app);
        out << title << '\t' << text << '\n';
        return 0;
    }
    MessageBoxHandler h;
    {
        std::lock_guard<std::mutex> guard(handlerMutex());
        // The handler is copied under the lock and called outside it, so a handler that calls
        // setMessageBoxHandler does not block on the non-recursive mutex.
        h = handler();
    }
    if (h) return h(title, text);
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    return 0;
}

}  // namespace desktop
