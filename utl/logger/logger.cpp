/*
 * Collects each line in an ostringstream that begins with name + ": ", appending inserted values
 * to it, and hands the line to the borrowed sink in emit, which also picks the level and starts
 * the next line. Emit runs when called, on a '\n' char, or when a const char* leaves the buffer
 * ending in '\n'.
 */
#include "utl/logger/logger.h"

#include <cinttypes>
#include <cstdio>
#include <new>

namespace Log {

Logger::Logger(const char* name, I_LogStream& sink) : sink_(sink) {
    setName(name);
    defaultLevel_ = 7;
    nextLevel_ = -1;
}

void Logger::startLine() {
    // Empties the text and resets the error flags; format flags such as hex are kept, so they
    // carry over into the next line.
    buffer_.str(std::string());
    buffer_.clear();
    buffer_ << prefix_;
}

I_Logger& Logger::setName(const char* name) {
    prefix_ = std::string(name != nullptr ? name : "") + ": ";
    startLine();
    return *this;
}

I_Logger& Logger::operator<<(Manipulator manipulator) {
    return manipulator != nullptr ? manipulator(*this) : *this;
}

I_Logger& Logger::operator<<(const void* pointer) {
    // Built by hand: the stream's own pointer format already carries "0x"
    // and drops leading zeros.
    char digits[2 * sizeof(void*) + 1];
    // Zero-padded to the full width: with 8-byte pointers, 0x1f prints as 0x000000000000001f, and
    // the 17-byte array holds those 16 digits plus the NUL.
    std::snprintf(digits, sizeof digits, "%0*" PRIxPTR, static_cast<int>(2 * sizeof(void*)),
                  reinterpret_cast<std::uintptr_t>(pointer));
    buffer_ << "0x" << digits << std::dec;
    return *this;
}

I_Logger& Logger::operator<<(const char* text) {
    buffer_ << (text != nullptr ? text : "(null)");
    // A line break left by an earlier string insertion is emitted too.
    const std::string line = buffer_.str();
    if (!line.empty() && line.back() == '\n') emit();
    return *this;
}

I_Logger& Logger::operator<<(const std::string& text) {
    return insert(text);
}
I_Logger& Logger::operator<<(double value) {
    return insert(value);
}
I_Logger& Logger::operator<<(float value) {
    return insert(value);
}
I_Logger& Logger::operator<<(unsigned int value) {
    return insert(value);
}
I_Logger& Logger::operator<<(unsigned short value) {
    return insert(value);
}
I_Logger& Logger::operator<<(unsigned char value) {
    // Cast to char, so 65 prints as 'A', not "65"; going through insert skips the '\n' check that
    // operator<<(char) makes.
    return insert(static_cast<char>(value));
}
I_Logger& Logger::operator<<(int value) {
    return insert(value);
}
I_Logger& Logger::operator<<(short value) {
    return insert(value);
}
I_Logger& Logger::operator<<(bool value) {
    return insert(value);
}

I_Logger& Logger::operator<<(char value) {
    // The line is sent without the break, since syslog adds its own.
    if (value == '\n') return emit();
    return insert(value);
}

I_Logger& Logger::dec() {
    buffer_ << std::dec;
    return *this;
}

I_Logger& Logger::hex() {
    buffer_ << std::hex;
    return *this;
}

I_Logger& Logger::emit() {
    // After nextLevel3(), one emit sends at 3 and then resets to -1, so the following line goes
    // out at the default, 7 unless changed.
    const int level = nextLevel_ >= 0 ? nextLevel_ : defaultLevel_;
    const std::string line = buffer_.str();
    sink_.write(level, line.c_str());
    nextLevel_ = -1;
    startLine();
    return *this;
}

I_Logger& Logger::flush() {
    sink_.flush();
    return *this;
}

I_Logger& Logger::setDefaultLevel(int level) {
    defaultLevel_ = level;
    return *this;
}

I_Logger& Logger::setNextLevel(int level) {
    nextLevel_ = level;
    return *this;
}

I_Logger& dec(I_Logger& logger) {
    return logger.dec();
}
I_Logger& hex(I_Logger& logger) {
    return logger.hex();
}
I_Logger& flush(I_Logger& logger) {
    return logger.flush();
}

}  // namespace Log
