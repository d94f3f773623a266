#pragma once
// UseGate: lets threads use an object that its owner deletes at shutdown,
// and lets the owner wait until no use is under way before it does.
//
// The main window is such an object: the importer's thread, the clean-up
// controller's drop thread (its library re-import) and the album-art
// re-check raise notifications and answer the page through it, while
// shutdown, on the main thread, deletes it with its controllers.
//
//   any thread                     owner (main thread, shutdown)
//   enter() -> true                close(): no new entry from now on;
//   ... uses the object ...          waits until every entry has left
//   leave()  ------------------->    (a log line each bound), then returns
//   enter() -> false                 and the owner deletes the object
//
// Threads: enter and leave from any thread, nested on one thread as well;
// close from the owner's thread, never from inside a use. Locks: mutex_
// guards the count and the closed flag, held only for those, never while the
// object is used or while close waits (the condition variable lets it go).
// Failure: a use that does not end keeps close waiting, with a log line
// each bound: the object is never deleted under a running use.
#include <condition_variable>
#include <mutex>

namespace kvapp {

class UseGate {
public:
    // True when the use may begin (the caller then calls leave); false once
    // the gate is closed.
    bool enter();
    void leave();
    // Closes the gate to new uses and waits for those under way. `owner`
    // and `what` name the caller and the object in the log lines.
    void close(int boundMs, const char* owner, const char* what);
    bool isClosed() const;

    // enter() for a scope; `entered` tells whether the use may go on.
    class Use {
    public:
        explicit Use(UseGate& gate) : gate_(gate), entered(gate.enter()) {}
        ~Use() {
            if (entered) gate_.leave();
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        UseGate& gate_;

    public:
        const bool entered;
    };

private:
    mutable std::mutex mutex_;
    std::condition_variable allLeft_;
    int uses_ = 0;
    bool closed_ = false;
};

}  // namespace kvapp
