/*
 * Logger sinks: one passes lines to utl::syslog, one prints them.
 */
#include "utl/logger/log_stream.h"

#include <cstdio>

#include "utl/log/syslog.h"

namespace Log {

SyslogStream::SyslogStream() {
    // 63 sets bits 0 to 5, so syslog drops lines at levels 6 and 7.
    utl::setlogmask(63);
}

void SyslogStream::write(int level, const char* text) {
    // "%s" keeps any '%' in text literal.
    utl::syslog(level, "%s", text != nullptr ? text : "");
}

void SyslogStream::flush() {}

void StdoutStream::write(int level, const char* text) {
    std::printf("%d: %s\n", level, text != nullptr ? text : "");
    std::fflush(stdout);
}

void StdoutStream::flush() {
    std::fflush(stdout);
}

}  // namespace Log
