#pragma once
// Stream-style loggers: a named object into which values are inserted as
// into an output stream; each finished line goes to a sink, with the name in
// front, at a log priority (7 unless told otherwise).
//
// A logger has no lock: it belongs to one owner, which serialises its use.
// The sink is borrowed and must outlive the logger.
#include <sstream>
#include <string>

#include "utl/logger/log_stream.h"

namespace Log {

class I_Logger;
using Manipulator = I_Logger& (*)(I_Logger&);

class I_Logger {
public:
    virtual ~I_Logger() = default;
    // The prefix becomes name + ": "; text not yet emitted is dropped.
    virtual I_Logger& setName(const char* name) = 0;
    virtual I_Logger& operator<<(Manipulator manipulator) = 0;
    // "0x" and 2 * sizeof(void*) hexadecimal digits; numbers stay decimal after.
    virtual I_Logger& operator<<(const void* pointer) = 0;
    // A text that leaves the line ending in '\n' emits it, line break included.
    virtual I_Logger& operator<<(const char* text) = 0;
    // Never emits, whatever the string ends with.
    virtual I_Logger& operator<<(const std::string& text) = 0;
    virtual I_Logger& operator<<(double value) = 0;
    virtual I_Logger& operator<<(float value) = 0;
    virtual I_Logger& operator<<(unsigned int value) = 0;
    virtual I_Logger& operator<<(unsigned short value) = 0;
    // Inserted as a character; a line break does not emit.
    virtual I_Logger& operator<<(unsigned char value) = 0;
    virtual I_Logger& operator<<(int value) = 0;
    virtual I_Logger& operator<<(short value) = 0;
    // '\n' emits the line and is not inserted.
    virtual I_Logger& operator<<(char value) = 0;
    virtual I_Logger& operator<<(bool value) = 0;
    virtual I_Logger& dec() = 0;
    virtual I_Logger& hex() = 0;
    // Sends the line to the sink at the next level if one is set, else at
    // the default level, then starts a new line.
    virtual I_Logger& emit() = 0;
    virtual I_Logger& flush() = 0;
    virtual I_Logger& defaultLevel0() = 0;
    virtual I_Logger& defaultLevel1() = 0;
    virtual I_Logger& defaultLevel2() = 0;
    virtual I_Logger& defaultLevel3() = 0;
    virtual I_Logger& defaultLevel4() = 0;
    virtual I_Logger& defaultLevel5() = 0;
    virtual I_Logger& defaultLevel6() = 0;
    virtual I_Logger& defaultLevel7() = 0;
    // The next level applies to the next line only.
    virtual I_Logger& nextLevel0() = 0;
    virtual I_Logger& nextLevel1() = 0;
    virtual I_Logger& nextLevel2() = 0;
    virtual I_Logger& nextLevel3() = 0;
    virtual I_Logger& nextLevel4() = 0;
    virtual I_Logger& nextLevel5() = 0;
    virtual I_Logger& nextLevel6() = 0;
    virtual I_Logger& nextLevel7() = 0;
};

class Logger : public I_Logger {
public:
    // A null name is an empty one.
    Logger(const char* name, I_LogStream& sink);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    I_Logger& setName(const char* name) override;
    I_Logger& operator<<(Manipulator manipulator) override;
    I_Logger& operator<<(const void* pointer) override;
    I_Logger& operator<<(const char* text) override;
    I_Logger& operator<<(const std::string& text) override;
    I_Logger& operator<<(double value) override;
    I_Logger& operator<<(float value) override;
    I_Logger& operator<<(unsigned int value) override;
    I_Logger& operator<<(unsigned short value) override;
    I_Logger& operator<<(unsigned char value) override;
    I_Logger& operator<<(int value) override;
    I_Logger& operator<<(short value) override;
    I_Logger& operator<<(char value) override;
    I_Logger& operator<<(bool value) override;
    I_Logger& dec() override;
    I_Logger& hex() override;
    I_Logger& emit() override;
    I_Logger& flush() override;
    I_Logger& defaultLevel0() override { return setDefaultLevel(0); }
    I_Logger& defaultLevel1() override { return setDefaultLevel(1); }
    I_Logger& defaultLevel2() override { return setDefaultLevel(2); }
    I_Logger& defaultLevel3() override { return setDefaultLevel(3); }
    I_Logger& defaultLevel4() override { return setDefaultLevel(4); }
    I_Logger& defaultLevel5() override { return setDefaultLevel(5); }
    I_Logger& defaultLevel6() override { return setDefaultLevel(6); }
    I_Logger& defaultLevel7() override { return setDefaultLevel(7); }
    I_Logger& nextLevel0() override { return setNextLevel(0); }
    I_Logger& nextLevel1() override { return setNextLevel(1); }
    I_Logger& nextLevel2() override { return setNextLevel(2); }
    I_Logger& nextLevel3() override { return setNextLevel(3); }
    I_Logger& nextLevel4() override { return setNextLevel(4); }
    I_Logger& nextLevel5() override { return setNextLevel(5); }
    I_Logger& nextLevel6() override { return setNextLevel(6); }
    I_Logger& nextLevel7() override { return setNextLevel(7); }

private:
    I_Logger& setDefaultLevel(int level);
    I_Logger& setNextLevel(int level);
    void startLine();
    template <typename T>
    I_Logger& insert(const T& value) {
        buffer_ << value;
        return *this;
    }

    I_LogStream& sink_;
    std::ostringstream buffer_;  // always begins with prefix_
    std::string prefix_;
    int defaultLevel_ = 7;
    int nextLevel_ = -1;  // -1: none
};

// Manipulators for operator<<(Manipulator).
I_Logger& dec(I_Logger& logger);
I_Logger& hex(I_Logger& logger);
I_Logger& flush(I_Logger& logger);

// A new logger writing to the process-wide syslog sink; never null. When
// memory is short it hands out a shared logger that drops everything, which
// destroyLogger leaves alone.
I_Logger* createLogger(const char* name);
// Deletes a logger from createLogger; null is ignored.
void destroyLogger(I_Logger* logger);

// The process-wide syslog sink (built at load).
I_LogStream& syslogStream();

}  // namespace Log
