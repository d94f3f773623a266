#pragma once
// ServerConnecter: the service-login thread. It starts itself when
// constructed, waits 500 ms, creates the web-service client when there is
// none, and logs in with the account key of the user settings. While the
// network fails it marks the main window not connected, sets the service
// state to 1 and retries every 10 s. Its first answer that is not a network
// failure ends it: a rejected key is removed and the client deleted, and
// only then are the window's connected flag and service state 2 published,
// so the application timer never acts on a key that is being thrown away.
//
// Threads: its own ("ServerConnecter"); the owner (the application's thread
// list) signals it and its destructor waits for it, the configured limit
// (30 s) and then on with a log line, never killing it. It reads the user settings (thread-safe property set) and
// shares the service client through the application's guarded pointer.
#include <juce_core/juce_core.h>

#include "app/shell/collaborators.h"
#include "utl/juce/thread_stop.h"

class CKivoroApp;

class ServerConnecter final : public juce::Thread, public kvapp::AppThread {
public:
    explicit ServerConnecter(CKivoroApp& app);
    ~ServerConnecter() override;
    void signalStop() override { utl::askThreadToStop(*this); }
    void run() override;

private:
    CKivoroApp& app_;
    int delayMs_;
};
