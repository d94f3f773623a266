#pragma once
// The page bridge's trace lines (what passes between page and program): each
// goes through a stream logger (utl/logger) named after the reporting
// function, onto the process-wide syslog stream, at the loggers' debug level,
// as the browser component's own lines do. Linking the bridge thereby builds
// that stream at load, which puts the log mask at 63 from the start.
//
// Threads: any. Each line has a logger of its own, used by one thread; the
// sink is the log writer, which is safe across threads and processes.
#include <juce_core/juce_core.h>

#include <string>

#include "utl/logger/logger.h"

namespace bridgetrace {

// Whether trace lines pass the log mask; a line is built only then.
bool enabled();

// One line "<function>: <inserted text>", written when it goes out of scope.
// Texts are inserted whole: a line break inside one never splits the line.
class Line {
public:
    explicit Line(const char* function);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    Line& operator<<(const char* text);
    Line& operator<<(const juce::String& text);
    Line& operator<<(const void* pointer);

private:
    Log::Logger logger_;
};

}  // namespace bridgetrace
