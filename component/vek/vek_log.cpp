/*
 * Makes the component's loggers and recognizes texts that carry passwords. makeLogger puts a
 * Log::Logger on the test sink when one is set and otherwise takes one from Log::createLogger;
 * either kind is released through LoggerDeleter.
 */
#include "component/vek/vek_log.h"

#include <atomic>
#include <cstring>
#include <new>

namespace vek {
namespace {

std::atomic<Log::I_LogStream*> gTestSink{nullptr};

constexpr const char* kPasswordMark = "\"password\":";

}  // namespace

// A null text is never private.
bool isPrivate(const char* text) {
    return text != nullptr && std::strstr(text, kPasswordMark) != nullptr;
}

bool isPrivate(const std::string& text) {
    return text.find(kPasswordMark) != std::string::npos;
}

void LoggerDeleter::operator()(Log::I_Logger* logger) const {
    Log::destroyLogger(logger);
}

LoggerPtr makeLogger(const char* name) {
    if (Log::I_LogStream* sink = gTestSink.load()) {
        // A failed nothrow allocation falls through to Log::createLogger instead of giving an
        // empty pointer.
        if (auto* logger = new (std::nothrow) Log::Logger(name, *sink)) return LoggerPtr(logger);
    }
    return LoggerPtr(Log::createLogger(name));
}

void setLogSinkForTesting(Log::I_LogStream* sink) {
    gTestSink.store(sink);
}

}  // namespace vek
