// The process-wide syslog sink and the logger factory. The sink is built
// while the deliverable's static objects are built (which sets the log mask
// to 63), and only in deliverables that use the loggers.
#include <new>

#include "utl/logger/logger.h"

namespace Log {

namespace {

// Built on first use, at the latest while this library's statics are built,
// and never destroyed: owners may log from other static destructors.
SyslogStream& syslog_stream() {
    static SyslogStream* stream = new SyslogStream;
    return *stream;
}

// Handed out when a logger cannot be allocated, so that callers that store
// the result without a test still have something to insert into. Its lines
// go nowhere.
class DiscardStream : public I_LogStream {
public:
    void write(int, const char*) override {}
    void flush() override {}
};

I_Logger& discard_logger() {
    // Built on first use and never destroyed: owners may log during exit.
    static DiscardStream* stream = new DiscardStream;
    static Logger* logger = new Logger("", *stream);
    return *logger;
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
