#include "app/bridge/bridge_trace.h"

#include "utl/log/syslog.h"

namespace bridgetrace {

// A line is traced when the debug bit is set in the mask that setlogmask(0) returns. Each Line
// collects its pieces and writes them when destroyed. A null text is inserted as empty.
bool enabled() {
    return (utl::setlogmask(0) & (1 << utl::kLogDebug)) != 0;
}

Line::Line(const char* function) : logger_(function, Log::syslogStream()) {}

Line::~Line() {
    logger_.emit();
}

Line& Line::operator<<(const char* text) {
    logger_ << std::string(text != nullptr ? text : "");
    return *this;
}

Line& Line::operator<<(const juce::String& text) {
    logger_ << text.toStdString();
    return *this;
}

Line& Line::operator<<(const void* pointer) {
    logger_ << pointer;
    return *this;
}

}  // namespace bridgetrace
