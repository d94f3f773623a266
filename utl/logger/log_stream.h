#pragma once
// Sinks for the stream loggers: each takes finished lines at a log priority.
namespace Log {

class I_LogStream {
public:
    virtual ~I_LogStream() = default;
    // Takes one finished line (NUL-terminated).
    virtual void write(int level, const char* text) = 0;
    // Pushes out what the sink holds.
    virtual void flush() = 0;
};

// Hands every line to utl::syslog, so logger lines land in the shared log
// file. Building one sets the log mask to 63.
class SyslogStream : public I_LogStream {
public:
    SyslogStream();
    void write(int level, const char* text) override;
    void flush() override;
};

// Writes "<level>: <text>\n" to standard output and flushes it.
class StdoutStream : public I_LogStream {
public:
    void write(int level, const char* text) override;
    void flush() override;
};

}  // namespace Log
