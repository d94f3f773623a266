#pragma once
// The system's log writer: every process appends one line per message to
// the shared "Kivoro.log" under the named mutex "Global\\KivoroLog".
//
// The functions keep the POSIX syslog names but live in namespace utl, so
// they never collide with the C library's. Each deliverable links its own
// copy, so identity, options and mask are per deliverable.
//
// Threads: any thread may log. openlog, setlogmask and closelog are meant for
// start-up and shutdown, before and after other threads log.
#include <cstdarg>

namespace utl {

// Priorities (only the low three bits of a priority argument count).
constexpr int kLogEmerg = 0;
constexpr int kLogAlert = 1;
constexpr int kLogCrit = 2;
constexpr int kLogErr = 3;
constexpr int kLogWarning = 4;
constexpr int kLogNotice = 5;
constexpr int kLogInfo = 6;
constexpr int kLogDebug = 7;

// Option bits of openlog.
constexpr int kLogPid = 0x01;     // every line carries the process id
constexpr int kLogCons = 0x02;    // the writer prints its own failures to stdout
constexpr int kLogPerror = 0x20;  // every item is also written to stderr

void openlog(const char* ident, int options, int facility);
// Stores mask unless it is 0 and returns the previous mask.
int setlogmask(int mask);
// "%m" stands for the C library's text of errno, "%M" for the text of the
// thread's last Windows-style error (platform/win/last_error.h).
void syslog(int priority, const char* format, ...);
void vsyslog(int priority, const char* format, va_list args);
void closelog();

// The log folder as a new heap string released with free(), or nullptr.
char* get_log_file_path();

}  // namespace utl
