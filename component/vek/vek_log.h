#pragma once
// The component's loggers and the rule that keeps passwords out of them.
//
// Every logger of the component writes to one sink: the process-wide syslog
// stream, unless a test has put another in its place (before any logger is
// made, and back after the last one is gone).
#include <memory>
#include <string>

#include "utl/logger/logger.h"

namespace vek {

constexpr const char* kVersion = "1.11.0.1";

// Messages holding this text are logged as "private message".
bool isPrivate(const char* text);
bool isPrivate(const std::string& text);

// Destroys the logger through Log::destroyLogger.
struct LoggerDeleter {
    void operator()(Log::I_Logger* logger) const;
};
using LoggerPtr = std::unique_ptr<Log::I_Logger, LoggerDeleter>;

// A named logger on the component's sink; never null.
LoggerPtr makeLogger(const char* name);

// Replaces the sink of loggers made afterwards; null restores the syslog
// stream. For tests.
void setLogSinkForTesting(Log::I_LogStream* sink);

}  // namespace vek
