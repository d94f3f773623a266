// The process-wide syslog sink and the logger factory. The sink is built
// while the deliverable's static objects are built (which sets the log mask
// to 63), and only in deliverables that use the loggers.
#include <new>

#include "utl/logger/logger.h"
#include "utl/sys/never_destroyed.h"

namespace Log {

namespace {

// Built on first use, at the latest while this library's statics are built,
// and never destroyed: owners may log from other static destructors.
SyslogStream& syslog_stream() {
    static utl::NeverDestroyed<SyslogStream> stream;
    return stream.get();
}

// Handed out when a logger cannot be allocated, so that callers that store
// the result without a test still have something to insert into. It keeps
// no state at all, so any number of owners on any threads may share it, and
// everything inserted into it is dropped.
class DiscardLogger final : public I_Logger {
public:
    I_Logger& setName(const char*) override { return *this; }
    I_Logger& operator<<(Manipulator) override { return *this; }
    I_Logger& operator<<(const void*) override { return *this; }
    I_Logger& operator<<(const char*) override { return *this; }
    I_Logger& operator<<(const std::string&) override { return *this; }
    I_Logger& operator<<(double) override { return *this; }
    I_Logger& operator<<(float) override { return *this; }
    I_Logger& operator<<(unsigned int) override { return *this; }
    I_Logger& operator<<(unsigned short) override { return *this; }
    I_Logger& operator<<(unsigned char) override { return *this; }
    I_Logger& operator<<(int) override { return *this; }
    I_Logger& operator<<(short) override { return *this; }
    I_Logger& operator<<(char) override { return *this; }
    I_Logger& operator<<(bool) override { return *this; }
    I_Logger& dec() override { return *this; }
    I_Logger& hex() override { return *this; }
    I_Logger& emit() override { return *this; }
    I_Logger& flush() override { return *this; }
    I_Logger& defaultLevel0() override { return *this; }
    I_Logger& defaultLevel1() override { return *this; }
    I_Logger& defaultLevel2() override { return *this; }
    I_Logger& defaultLevel3() override { return *this; }
    I_Logger& defaultLevel4() override { return *this; }
    I_Logger& defaultLevel5() override { return *this; }
    I_Logger& defaultLevel6() override { return *this; }
    I_Logger& defaultLevel7() override { return *this; }
    I_Logger& nextLevel0() override { return *this; }
    I_Logger& nextLevel1() override { return *this; }
    I_Logger& nextLevel2() override { return *this; }
    I_Logger& nextLevel3() override { return *this; }
    I_Logger& nextLevel4() override { return *this; }
    I_Logger& nextLevel5() override { return *this; }
    I_Logger& nextLevel6() override { return *this; }
    I_Logger& nextLevel7() override { return *this; }
};

I_Logger& discard_logger() {
    // Built on first use and never destroyed: owners may log during exit.
    static utl::NeverDestroyed<DiscardLogger> logger;
    return logger.get();
}

// Both exist from load on: the sink sets the mask then, and the fallback
// must not need memory when memory runs short.
const bool s_built_at_load = (syslog_stream(), discard_logger(), true);

}  // namespace

I_LogStream& syslogStream() {
    return syslog_stream();
}

I_Logger* createLogger(const char* name) {
    try {
        I_Logger* logger = new (std::nothrow) Logger(name, syslog_stream());
        if (logger != nullptr) return logger;
    } catch (const std::bad_alloc&) {
        // The logger's own members could not be allocated.
    }
    return &discard_logger();
}

void destroyLogger(I_Logger* logger) {
    if (logger == nullptr || logger == &discard_logger()) return;
    delete logger;
}

}  // namespace Log
