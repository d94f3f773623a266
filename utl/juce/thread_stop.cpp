/*
 * Stops a JUCE thread by request only, then waits in steps of the bound, logging each overrun,
 * until the thread has ended.
 */
#include "utl/juce/thread_stop.h"

#include "utl/log/syslog.h"

namespace utl {

void askThreadToStop(juce::Thread& thread) {
    thread.signalThreadShouldExit();
    thread.notify();
}

bool stopThreadSafely(juce::Thread& thread, int boundMs, const char* owner) {
    askThreadToStop(thread);
    // Raised to at least 1 ms so that every wait has a bound.
    const int bound = boundMs > 0 ? boundMs : 1;
    if (thread.waitForThreadToExit(bound)) return true;
    const juce::String name = thread.getThreadName();
    // Time waited so far: with 500 ms the lines read 500, 1000, and so on.
    int waited = bound;
    do {
        utl::syslog(utl::kLogWarning,
                    "%s: thread %s did not stop in time (%d ms); waiting for its next safe point",
                    owner, name.toRawUTF8(), waited);
        waited += bound;
    } while (!thread.waitForThreadToExit(bound));
    utl::syslog(utl::kLogNotice, "%s: thread %s stopped after about %d ms", owner,
                name.toRawUTF8(), waited);
    return false;
}

}  // namespace utl
