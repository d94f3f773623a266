#pragma once
// Runs the built kv_prefs in an isolated home: HOME, the XDG folders, TMPDIR
// and the registry file point into a fresh temporary folder, the registry's
// "Common AppData" names a folder inside it (so the shared log lands there),
// and the program runs with a work folder of its own as current directory.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_home.h"

namespace kvprefs_test {

using Entries = std::vector<std::pair<std::string, std::string>>;

struct RunResult {
    int exitCode = -1;  // the exit status, or -1 when the program did not exit normally
    pid_t pid = 0;
    std::string out;  // standard output
    std::string err;  // standard error
};

// One line of the shared log, split into its parts.
struct LogLine {
    int priority = -1;
    std::string ident;
    pid_t pid = 0;
    std::string message;
};

class KvPrefsTest : public ::testing::Test {
protected:
    KvPrefsTest();

    // Runs kv_prefs with args (argv[0] is added) in the work folder.
    RunResult run(const std::vector<std::string>& args);

    // A path inside the work folder.
    std::string workFile(const std::string& relative) const;
    // The shared log file that the registry's "Common AppData" leads to.
    std::string logFile() const;
    // Every line of the log written by process pid; each line must have the
    // log's layout with identity "kv_prefs" (checked here).
    std::vector<LogLine> logLines(pid_t pid) const;
    // The "<priority> message" texts of the lines written by pid.
    std::vector<std::string> logMessages(pid_t pid) const;

    // Writes a preferences file in the stored format, entries in order.
    static void writePrefs(const std::string& path, const Entries& entries);
    // The entries of a stored preferences file, in file order; fails the
    // test when the file is not in the stored format.
    static Entries readPrefs(const std::string& path);

    kvtest::TempHome home_;
    std::string work_;
};

// Splits a line of the log's layout; false when it is out of layout.
bool parseLogLine(const std::string& text, LogLine* line);

// "<p> message", the form logMessages() returns.
std::string logged(int priority, const std::string& message);

}  // namespace kvprefs_test
