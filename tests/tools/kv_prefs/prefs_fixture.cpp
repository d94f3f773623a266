/*
 * Runs the built kv_prefs program inside a TempHome and reads back what it leaves behind. The
 * constructor creates a work folder and the all-users data folder, and records that folder as
 * "Common AppData" in the registry file, which is where logFile() expects the shared log. run()
 * spawns the program in the work folder with output captured to files. logLines() and
 * logMessages() parse the log with parseLogLine() and keep one process's lines. writePrefs() and
 * readPrefs() write and read the XML layout of a PROPERTIES root holding VALUE elements.
 */
#include "tests/tools/kv_prefs/prefs_fixture.h"

#include <fcntl.h>
#include <juce_core/juce_core.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include "platform/win/registry.h"

// Passed to posix_spawn so the child gets the test's own environment, including the TempHome
// variables.
extern char** environ;

namespace kvprefs_test {

namespace {

namespace fs = std::filesystem;

// Escapes the characters that would break a double-quoted attribute, for example a"b becomes
// a&quot;b. Apostrophes and control characters pass through unchanged.
std::string xmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// False when the range runs past the end. A zero count inside the text returns true, which is why
// parseLogLine also checks for an empty pid. The cast to unsigned char keeps std::isdigit defined
// for high bytes.
bool isDigits(const std::string& text, size_t from, size_t count) {
    if (from + count > text.size()) return false;
    for (size_t i = from; i < from + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

}  // namespace

// Checks a fixed layout: a 19-character "YYYY-MM-DD HH:MM:SS" stamp, then " : <", one priority
// digit at offset 23, "> " at 24, the identity from offset 26 up to the first " : [", decimal pid
// digits, "] ", and the rest of the line as the message. The && chain stops at the first failing
// check, so a short line never reaches the later offsets.
bool parseLogLine(const std::string& text, LogLine* line) {
    // "2008-05-14 21:07:33 : <3> KivoroApp : [3120] message"
    const bool stamp =
        isDigits(text, 0, 4) && text.compare(4, 1, "-") == 0 && isDigits(text, 5, 2) &&
        text.compare(7, 1, "-") == 0 && isDigits(text, 8, 2) && text.compare(10, 1, " ") == 0 &&
        isDigits(text, 11, 2) && text.compare(13, 1, ":") == 0 && isDigits(text, 14, 2) &&
        text.compare(16, 1, ":") == 0 && isDigits(text, 17, 2);
    // Only a single digit from 0 to 7 is taken, so "<8>" or "<12>" is refused.
    if (!stamp || text.compare(19, 4, " : <") != 0 || !isDigits(text, 23, 1) || text[23] > '7' ||
        text.compare(24, 2, "> ") != 0)
        return false;
    line->priority = text[23] - '0';
    // The search starts at 26 and a match at 26 is refused, so the identity is never empty. The
    // first " : [" ends it, so an identity cannot contain that text.
    const size_t identEnd = text.find(" : [", 26);
    if (identEnd == std::string::npos || identEnd == 26) return false;
    line->ident = text.substr(26, identEnd - 26);
    const size_t pidStart = identEnd + 4;
    const size_t pidEnd = text.find("] ", pidStart);
    // The pidEnd == pidStart test is needed because isDigits accepts a zero count, so "[] msg"
    // would otherwise pass.
    if (pidEnd == std::string::npos || !isDigits(text, pidStart, pidEnd - pidStart) ||
        pidEnd == pidStart)
        return false;
    // Only digits reach std::stol here; "[3120] message" gives pid 3120 and message "message".
    line->pid = static_cast<pid_t>(std::stol(text.substr(pidStart, pidEnd - pidStart)));
    line->message = text.substr(pidEnd + 2);
    return true;
}

// For example, logged(3, "x") gives "<3> x", the form logMessages() builds from each line.
std::string logged(int priority, const std::string& message) {
    return "<" + std::to_string(priority) + "> " + message;
}

// work_ is built from home_, which works because home_ is declared before work_ in the class.
KvPrefsTest::KvPrefsTest() : work_(home_.file("work")) {
    fs::create_directories(work_);
    fs::create_directories(home_.commonAppData());
    // A failure is recorded but construction goes on, so the test still runs and its log checks
    // will fail.
    const bool stored = win::registry_set_string(
        win::HKEY_LOCAL_MACHINE,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Common AppData",
        home_.commonAppData());
    if (!stored) ADD_FAILURE() << "cannot write the registry file " << home_.registryFile();
}

std::string KvPrefsTest::workFile(const std::string& relative) const {
    return work_ + "/" + relative;
}

std::string KvPrefsTest::logFile() const {
    return home_.commonAppData() + "/KivoroWorks/Kivoro.log";
}

RunResult KvPrefsTest::run(const std::vector<std::string>& args) {
    RunResult result;
    const std::string outPath = home_.file("stdout.txt");
    const std::string errPath = home_.file("stderr.txt");

    // argv points into the strings of words, so words must not change between building argv and
    // posix_spawn.
    std::vector<std::string> words{KV_PREFS_EXE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The work folder becomes the child's current directory, so relative paths in args resolve
    // inside it.
    posix_spawn_file_actions_addchdir_np(&actions, work_.c_str());
    // With /dev/null as input, the program cannot wait on the terminal. Truncating the output
    // files means each run reads only its own output.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn returns an error number instead of setting errno, hence std::strerror(spawned).
    const int spawned =
        posix_spawn(&result.pid, KV_PREFS_EXE, &actions, nullptr, argv.data(), environ);
    // The actions are destroyed before the result is checked, so the failure path frees them too.
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << KV_PREFS_EXE << ": " << std::strerror(spawned);
        // On failure, exitCode stays -1 and out and err stay empty.
        return result;
    }

    int status = 0;
    // The wait is retried only when a signal interrupts it.
    while (waitpid(result.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal leaves exitCode at -1.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    // The files are read only after the wait, so they hold all the child wrote.
    result.out = kvtest::readFile(outPath);
    result.err = kvtest::readFile(errPath);
    return result;
}

// Every line of the whole log must parse and carry identity "kv_prefs", even lines from other
// processes. A bad line fails the test and is skipped. Only pid's lines are returned, in file
// order.
std::vector<LogLine> KvPrefsTest::logLines(pid_t pid) const {
    std::vector<LogLine> lines;
    std::istringstream log(kvtest::readFile(logFile()));
    std::string text;
    while (std::getline(log, text)) {
        LogLine line;
        if (!parseLogLine(text, &line)) {
            ADD_FAILURE() << "log line out of layout: " << text;
            continue;
        }
        EXPECT_EQ(line.ident, "kv_prefs") << text;
        if (line.pid == pid) lines.push_back(line);
    }
    return lines;
}

// The messages come out in the same form as logged(), so tests can compare against
// logged(priority, "text").
std::vector<std::string> KvPrefsTest::logMessages(pid_t pid) const {
    std::vector<std::string> messages;
    for (const LogLine& line : logLines(pid))
        messages.push_back(logged(line.priority, line.message));
    return messages;
}

// Writes an XML declaration, a blank line, and one VALUE per entry in the given order, duplicates
// included. The ASSERT_TRUE returns only from this helper, so the caller keeps running after a
// write failure.
void KvPrefsTest::writePrefs(const std::string& path, const Entries& entries) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
    for (const auto& [name, value] : entries)
        xml += "  <VALUE name=\"" + xmlEscape(name) + "\" val=\"" + xmlEscape(value) + "\"/>\n";
    xml += "</PROPERTIES>\n";
    ASSERT_TRUE(kvtest::writeFile(path, xml)) << path;
}

// A file that does not parse fails the test and returns no entries. The root must be PROPERTIES
// and each child must be VALUE with exactly two attributes. A missing name or val reads as an
// empty string. File order and duplicates are kept.
Entries KvPrefsTest::readPrefs(const std::string& path) {
    Entries entries;
    std::unique_ptr<juce::XmlElement> root =
        juce::XmlDocument::parse(juce::File(juce::String::fromUTF8(path.c_str())));
    if (root == nullptr) {
        ADD_FAILURE() << path << " is not an XML file";
        return entries;
    }
    EXPECT_EQ(root->getTagName(), "PROPERTIES") << path;
    for (const juce::XmlElement* value : root->getChildIterator()) {
        EXPECT_EQ(value->getTagName(), "VALUE") << path;
        EXPECT_EQ(value->getNumAttributes(), 2) << path;
        entries.emplace_back(value->getStringAttribute("name").toStdString(),
                             value->getStringAttribute("val").toStdString());
    }
    return entries;
}

}  // namespace kvprefs_test
