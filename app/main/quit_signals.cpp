#include "app/main/quit_signals.h"

#include <fcntl.h>
#include <juce_events/juce_events.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kvapp {

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGHUP};

// The pipe's ends: set once, before any handler is installed, and never
// closed.
int gReadEnd = -1;
int gWriteEnd = -1;

extern "C" void onQuitSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds signals that wait for the loop: this one
    // may go.
    [[maybe_unused]] const ssize_t written = ::write(gWriteEnd, &number, 1);
    errno = saved;
}

bool installHandlers() {
    static const bool installed = [] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        gReadEnd = fds[0];
        gWriteEnd = fds[1];
        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        // A read or a wait of another thread that the signal lands on goes
        // on, rather than failing with EINTR in the middle of its work.
        action.sa_flags = SA_RESTART;
        for (const int signal : kQuitSignals) {
            struct sigaction before {};
            // A signal the starter chose to ignore (nohup) stays ignored.
            if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
                continue;
            ::sigaction(signal, &action, nullptr);
        }
        return true;
    }();
    return installed;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    if (!installHandlers()) return;
    fd_ = gReadEnd;
    juce::LinuxEventLoop::registerFdCallback(fd_, [this](int) { drain(); });
}

QuitSignals::~QuitSignals() {
    if (fd_ >= 0) juce::LinuxEventLoop::unregisterFdCallback(fd_);
}

const char* QuitSignals::name(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

void QuitSignals::drain() {
    unsigned char numbers[16];
    ssize_t count = 0;
    while ((count = ::read(fd_, numbers, sizeof numbers)) > 0)
        for (ssize_t i = 0; i < count; ++i)
            if (onSignal_) onSignal_(numbers[i]);
}

}  // namespace kvapp
