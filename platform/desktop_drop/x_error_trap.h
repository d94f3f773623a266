#pragma once
// Keeps the X protocol errors of one connection for the code using it.
#include <X11/Xlib.h>

namespace desktopdrop {

// Xlib reports protocol errors through one handler for the whole process,
// and its default one ends the process. While a trap lives, errors on its
// connection are kept in it; errors on any other connection go on to the
// handler that was installed before (a host program's, such as JUCE's).
//
// Threads: a trap belongs to the thread that made it, which must be the one
// using its connection (Xlib calls the handler on that thread). Several
// threads may hold traps at once; installing and restoring the process's
// handler happens under a mutex, the handler itself takes no lock.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server to handle all requests sent so far, then returns
    // the first error code seen since the last call (0: none).
    int sync();

private:
    static int handle(Display* display, XErrorEvent* error);

    Display* display_;
    int firstError_ = 0;
    ErrorTrap* outer_;  // a trap this thread made earlier and still holds
};

}  // namespace desktopdrop
