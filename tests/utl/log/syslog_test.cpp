/*
 * Checks the syslog-style writer end to end through the LogWriterTest fixture: each test drives
 * openlog, syslog, setlogmask and closelog, then reads back the log file the fixture locates
 * (readLog, logLines, logPath, logFolder) or inspects the emulated handles, named mutexes and
 * registry. Every written line is expected as a timestamp, " : <n> ", the identity, an optional
 * "[pid] ", the formatted message and a line break, where n is the priority's low three bits. The
 * writer keeps identity, options and mask between calls. Failures forced with win::fault::Scoped
 * last only for their scope, so a test can check that the next message is written again.
 */
#include "utl/log/syslog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <regex>
#include <string>

#include "platform/win/fault_injection.h"
#include "platform/win/handle.h"
#include "platform/win/last_error.h"
#include "platform/win/named_mutex.h"
#include "tests/utl/log/log_fixture.h"

namespace {

using kvtest::LogWriterTest;
using kvtest::StreamCapture;

// True for any existing entry, file or folder, since only stat's success is checked.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Matches the "YYYY-MM-DD HH:MM:SS" stamp that opens every line; it is used inside larger
// patterns, so it carries no anchors of its own.
const std::string kTime = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";

// The log must hold exactly one line, and its stamp must fall between the clock readings taken
// around the call.
TEST_F(LogWriterTest, LineHasTheGivenLayout) {
    utl::openlog("KivoroApp", utl::kLogPid, 0);
    const std::time_t before = std::time(nullptr);
    utl::syslog(utl::kLogErr, "%s: iTunes not installed. aborting.", "CKivoroApp::initialise");
    const std::time_t after = std::time(nullptr);

    const std::string text = readLog();
    std::smatch match;
    // regex_match needs the whole file to match, so any extra line fails; kLogErr shows as <3>,
    // and kLogPid puts the pid in brackets after the identity.
    const std::regex line("(" + kTime + ") : <3> KivoroApp : \\[" + std::to_string(getpid()) +
                          "\\] CKivoroApp::initialise: iTunes not installed\\. aborting\\.\n");
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    struct tm stamp = {};
    // Parses the captured stamp back into a struct tm; a null return means the stamp did not have
    // this exact layout.
    ASSERT_NE(strptime(match[1].str().c_str(), "%Y-%m-%d %H:%M:%S", &stamp), nullptr);
    // -1 lets mktime work out daylight saving itself, so a local stamp converts back to the right
    // time_t in either season.
    stamp.tm_isdst = -1;
    const std::time_t written = std::mktime(&stamp);
    // One second of slack either side covers a call that straddles a second boundary.
    EXPECT_GE(written, before - 1);
    EXPECT_LE(written, after + 1);
}

// The mask 1 << 3 lets only priority 3 through. 11 is 8 | 3, and 3 | 8 | 128 also has low bits 3,
// so both are written as <3>. 6 and 14 (8 | 6) have low bits 6 and are dropped. This shows that
// both the mask test and the printed number use only priority & 7.
TEST_F(LogWriterTest, OnlyTheLowThreeBitsOfThePriorityCount) {
    utl::openlog("t", 0, 0);
    utl::setlogmask(1 << 3);
    const struct {
        int priority;
        bool written;
        const char* number;
    } cases[] = {{11, true, "<3>"},
                 {3 | (1 << 3) | (16 << 3), true, "<3>"},
                 {6, false, ""},
                 {14, false, ""}};
    for (const auto& c : cases) {
        const std::string before = readLog();
        utl::syslog(c.priority, "%s: priority %d", "case", c.priority);
        // Cutting off the earlier content leaves only what this call appended, which relies on the
        // log only ever growing.
        const std::string added = readLog().substr(before.size());
        EXPECT_EQ(!added.empty(), c.written) << c.priority;
        if (c.written) {
            EXPECT_NE(added.find(std::string(c.number) + " t : case: priority " +
                                 std::to_string(c.priority)),
                      std::string::npos)
                << added;
        }
    }
}

// At the start of a test the mask reads 0xFF; each call returns the mask in force before it, and 0
// returns it without replacing it.
TEST_F(LogWriterTest, SetLogMaskReturnsThePreviousMaskAndZeroOnlyQueries) {
    EXPECT_EQ(utl::setlogmask(63), 0xFF);
    EXPECT_EQ(utl::setlogmask(0), 63);
    EXPECT_EQ(utl::setlogmask(0), 63);
    EXPECT_EQ(utl::setlogmask(0x0F), 63);
    // closelog leaves the mask alone.
    utl::closelog();
    EXPECT_EQ(utl::setlogmask(0), 0x0F);
}

// 63 sets bits 0 to 5 only, so the debug message is dropped before any work. The %m and %M markers
// are never expanded, errno and the last error keep their sentinel values, and no folder, handle
// or named mutex appears.
TEST_F(LogWriterTest, MaskedMessageTouchesNothing) {
    utl::setlogmask(63);
    errno = 1234;
    win::SetLastError(4321);
    utl::syslog(utl::kLogDebug, "%s: %m %M never written", "masked");
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(win::GetLastError(), 4321u);
    EXPECT_FALSE(exists(home_.commonAppData()));
    EXPECT_FALSE(exists(win::named_mutex_folder()));
    EXPECT_EQ(win::open_handle_count(), 0u);
    EXPECT_FALSE(win::named_mutex_exists("Global\\KivoroLog"));
}

// A written message does reach the system (the named lock is made), yet errno and the last error
// come back as the caller set them.
TEST_F(LogWriterTest, WrittenMessageKeepsTheCallersErrorState) {
    errno = EACCES;
    win::SetLastError(win::ERROR_INVALID_DATA);
    utl::syslog(utl::kLogErr, "%s: written", "keeps");
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_DATA);
    EXPECT_NE(readLog().find("keeps: written"), std::string::npos);
    EXPECT_TRUE(win::named_mutex_exists("Global\\KivoroLog"));
}

// %m expands to the errno text and %M to the text for the last Windows error. Neither takes an
// argument, so in the third case %d still gets 42 and the second %s gets "tail". "%%m" prints a
// literal "%m" that is not expanded, and cases with fewer specifiers leave the extra arguments
// unused.
TEST_F(LogWriterTest, PercentMIsTheErrnoTextAndPercentCapitalMTheWindowsText) {
    const struct {
        int err;
        win::DWORD code;
        const char* format;
        const char* expected;
    } cases[] = {
        {ENOENT, 0, "%s: open failed -- %m", "case: open failed -- No such file or directory"},
        {ENOENT, 0, "%s: 100%%m literal", "case: 100%m literal"},
        {EACCES, win::ERROR_FILE_NOT_FOUND, "%s: %m / %d / %M / %s",
         "case: Permission denied / 42 / The system cannot find the file specified. / tail"},
        {0, win::ERROR_ACCESS_DENIED, "%s: %M%M", "case: Access is denied.Access is denied."},
        // A '%' inside a system text prints as it stands.
        {0, win::ERROR_MR_MID_NOT_FOUND, "%s: %M",
         "case: The system cannot find message text for message number 0x%1 in the message file "
         "for %2."},
        {0, 0, "%s: no markers %d", "case: no markers 42"},
    };
    utl::openlog("t", 0, 0);
    for (const auto& c : cases) {
        const std::string before = readLog();
        // Both error values are set right before the call because the markers read them while the
        // message is formatted.
        errno = c.err;
        win::SetLastError(c.code);
        utl::syslog(utl::kLogErr, c.format, "case", 42, "tail");
        const std::string added = readLog().substr(before.size());
        // Each message adds exactly one line, stamped and at <3>, whatever the markers produce.
        EXPECT_TRUE(std::regex_match(added, std::regex(kTime + " : <3> t : .*\n"))) << added;
        EXPECT_NE(added.find(std::string(" : <3> t : ") + c.expected + "\n"), std::string::npos)
            << c.format << " -> " << added;
    }
}

// Code 987654 has no system text, so %M cannot expand and the whole message is dropped rather than
// written in part. The lines before and after are still written, giving two lines, and kLogCons
// sends the two failure reports to standard output.
TEST_F(LogWriterTest, WindowsCodeWithoutTextLosesTheWholeMessage) {
    utl::openlog("t", utl::kLogCons, 0);
    utl::syslog(utl::kLogErr, "%s: first", "kept");
    // Output to descriptor 1 is collected in a file until stop() returns it, so the capture covers
    // only the lost message.
    StreamCapture out(1, home_.file("stdout"));
    win::SetLastError(987654);
    utl::syslog(utl::kLogErr, "%s: failed -- %M", "lost");
    const std::string printed = out.stop();
    utl::syslog(utl::kLogErr, "%s: third", "kept");
    const std::string text = readLog();
    EXPECT_EQ(text.find("lost"), std::string::npos) << text;
    EXPECT_EQ(logLines().size(), 2u);
    EXPECT_NE(printed.find("E: win_err_str_intl: FormatMessage failed (317)\n"), std::string::npos);
    EXPECT_NE(printed.find("E: translate_err_strings: error allocating win_err_str\n"),
              std::string::npos)
        << printed;
}

TEST_F(LogWriterTest, MissingFoldersAreCreatedAndAPlainFileIsReplaced) {
    // Common AppData is pointed at a path three levels deep that does not exist; the writer must
    // create all of them plus KivoroWorks before writing the log there.
    const std::string deep = home_.file("a/b/c");
    setCommonAppData(deep);
    utl::syslog(utl::kLogErr, "%s: deep", "folders");
    EXPECT_NE(kvtest::readFile(deep + "/KivoroWorks/Kivoro.log").find("folders: deep"),
              std::string::npos);

    setCommonAppData(home_.commonAppData());
    // The application data folder is made by hand so that only the log folder's own name is taken
    // by a plain file.
    ASSERT_EQ(mkdir(home_.commonAppData().c_str(), 0755), 0);
    ASSERT_TRUE(kvtest::writeFile(logFolder(), "a plain file in the way"));
    // The plain file must be replaced by a folder holding the log.
    utl::syslog(utl::kLogErr, "%s: replaced", "folders");
    struct stat st;
    ASSERT_EQ(stat(logFolder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(readLog().find("folders: replaced"), std::string::npos);
}

TEST_F(LogWriterTest, NewLogIsWritableByEveryoneAndExistingLogIsAppended) {
    // Under umask 022, a file created with default rights would lose its group and other write
    // bits. The expected 0666 means the log's rights do not depend on the caller's umask. The old
    // mask is put back straight after the call.
    const mode_t old_mask = umask(022);
    utl::syslog(utl::kLogErr, "%s: one", "file");
    umask(old_mask);
    struct stat st;
    ASSERT_EQ(stat(logPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    // Overwrites the log with one line; the next message must be appended after it and must not
    // replace the file.
    ASSERT_TRUE(kvtest::writeFile(logPath(), "an older line\n"));
    utl::syslog(utl::kLogErr, "%s: two", "file");
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "an older line");
    EXPECT_NE(lines[1].find("file: two"), std::string::npos);
}

// Without openlog the identity is "unknown" and no pid is shown, and kLogPid adds "[pid] ".
// closelog forgets both and releases the lock handle, and the next message makes the lock again. A
// null identity falls back to "unknown", but kLogPid still applies.
TEST_F(LogWriterTest, PidOptionAndCloselogDecideIdentityAndPid) {
    const std::string pid = "[" + std::to_string(getpid()) + "] ";
    utl::syslog(utl::kLogErr, "%s: before openlog", "id");
    utl::openlog("tool", 0, 0);
    utl::syslog(utl::kLogErr, "%s: no pid", "id");
    utl::openlog("tool", utl::kLogPid, 0);
    utl::syslog(utl::kLogErr, "%s: with pid", "id");
    utl::closelog();
    EXPECT_EQ(win::open_handle_count(), 0u);
    utl::syslog(utl::kLogErr, "%s: after closelog", "id");
    EXPECT_EQ(win::open_handle_count(), 1u);  // the lock, made again
    utl::openlog(nullptr, utl::kLogPid, 0);
    utl::syslog(utl::kLogErr, "%s: null ident", "id");

    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find(" : <3> unknown : id: before openlog"), std::string::npos);
    EXPECT_NE(lines[1].find(" : <3> tool : id: no pid"), std::string::npos);
    EXPECT_NE(lines[2].find(" : <3> tool : " + pid + "id: with pid"), std::string::npos);
    EXPECT_NE(lines[3].find(" : <3> unknown : id: after closelog"), std::string::npos);
    EXPECT_NE(lines[4].find(" : <3> unknown : " + pid + "id: null ident"), std::string::npos);
}

// kLogPerror copies each written item to standard error byte for byte, so the captured text equals
// the whole log; the trailing %m expands from whatever errno holds.
TEST_F(LogWriterTest, PerrorOptionCopiesEveryItemToStandardError) {
    utl::openlog("copy", utl::kLogPid | utl::kLogPerror, 0);
    StreamCapture err(2, home_.file("stderr"));
    utl::syslog(utl::kLogWarning, "%s: %s %d %s %m", "twice", "alpha", 7, "omega");
    const std::string copied = err.stop();
    EXPECT_EQ(copied, readLog());
    EXPECT_NE(copied.find("twice: alpha 7 omega"), std::string::npos) << copied;
}

// With Common AppData stored as a number, get_log_file_path finds no folder and the message is
// lost; without kLogCons nothing is printed about it.
TEST_F(LogWriterTest, ConsOptionReportsTheWritersOwnFailuresToStandardOutput) {
    // A value that is no folder name leaves the log nowhere to go.
    ASSERT_TRUE(win::registry_set_dword(win::HKEY_LOCAL_MACHINE, kvtest::kShellFolders,
                                        "Common AppData", 5));
    {
        StreamCapture out(1, home_.file("quiet"));
        utl::syslog(utl::kLogErr, "%s: nowhere to go", "lost");
        EXPECT_EQ(out.stop(), "");
    }
    // closelog releases the lock, so the next message creates it again, and its "created" report
    // lands in the second capture along with the folder error.
    utl::closelog();
    utl::openlog("t", utl::kLogCons, 0);
    StreamCapture out(1, home_.file("loud"));
    utl::syslog(utl::kLogErr, "%s: nowhere to go", "lost");
    EXPECT_EQ(out.stop(),
              "I: do_makelock: mutex Global\\KivoroLog created\n"
              "E: get_log_file_path error retrieving All Users\\Application Data folder\n");
}

// A lock that cannot be created or taken loses the message. With kLogCons each failure is reported
// with the code the forced failure set, and once the failures end, the next message is written as
// the only line.
TEST_F(LogWriterTest, LockFailuresLoseTheMessageAndAreReported) {
    utl::openlog("t", utl::kLogCons, 0);
    {
        win::fault::Scoped failure(win::fault::Call::CreateMutex, win::ERROR_ACCESS_DENIED);
        StreamCapture out(1, home_.file("create"));
        utl::syslog(utl::kLogErr, "%s: no lock", "lost");
        EXPECT_EQ(out.stop(),
                  "E: do_makelock: failed to create mutex Global\\KivoroLog\n"
                  "E: do_makelock: error is 5\n");
    }
    {
        win::fault::Scoped failure(win::fault::Call::WaitForSingleObject,
                                   win::ERROR_INVALID_HANDLE);
        StreamCapture out(1, home_.file("wait"));
        utl::syslog(utl::kLogErr, "%s: wait failed", "lost");
        EXPECT_NE(out.stop().find("E: vsyslog: failed to obtain mutex with WAIT_FAILED with 6\n"),
                  std::string::npos);
    }
    // Neither lost message left any text, not even part of a line.
    EXPECT_EQ(readLog(), "");
    utl::syslog(utl::kLogErr, "%s: works again", "kept");
    EXPECT_EQ(logLines().size(), 1u);
}

// A failed version query is reported, but the lock still gets the "Global\\" name and the message
// is written.
TEST_F(LogWriterTest, UnreadableVersionStillPicksTheGlobalName) {
    utl::openlog("t", utl::kLogCons, 0);
    win::fault::Scoped failure(win::fault::Call::GetVersionEx, win::ERROR_GEN_FAILURE);
    StreamCapture out(1, home_.file("version"));
    utl::syslog(utl::kLogErr, "%s: written", "kept");
    EXPECT_NE(out.stop().find("E: os_post_nt: failed to read os version with 31\n"),
              std::string::npos);
    EXPECT_TRUE(win::named_mutex_exists("Global\\KivoroLog"));
    EXPECT_EQ(logLines().size(), 1u);
}

// The returned folder is the fixture's log folder and the caller frees it; when Common AppData
// holds a number, the call returns nullptr and leaves no registry key open.
TEST_F(LogWriterTest, LogFolderComesFromTheRegistry) {
    char* folder = utl::get_log_file_path();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(std::string(folder), logFolder());
    std::free(folder);
    ASSERT_TRUE(win::registry_set_dword(win::HKEY_LOCAL_MACHINE, kvtest::kShellFolders,
                                        "Common AppData", 5));
    EXPECT_EQ(utl::get_log_file_path(), nullptr);
    EXPECT_EQ(win::registry_open_key_count(), 0u);
}

}  // namespace

namespace {

// The writer keeps the folder it found while the registry stays the same:
// a changed registry moves the log at the next message, and a folder removed
// behind the writer's back is created again.
TEST_F(LogWriterTest, FollowsTheRegistryAndRecreatesARemovedFolder) {
    utl::openlog("t", 0, 0);
    utl::syslog(utl::kLogErr, "%s: first", "here");
    ASSERT_EQ(logLines().size(), 1u);

    const std::string elsewhere = home_.file("elsewhere");
    setCommonAppData(elsewhere);
    utl::syslog(utl::kLogErr, "%s: second", "moved");
    // The message went to the new place, so the old log still has only its first line.
    EXPECT_EQ(logLines().size(), 1u);
    const std::string moved = kvtest::readFile(elsewhere + "/KivoroWorks/Kivoro.log");
    EXPECT_NE(moved.find("moved: second\n"), std::string::npos) << moved;

    setCommonAppData(home_.commonAppData());
    // The log file goes first because rmdir only removes an empty folder.
    ASSERT_EQ(std::remove(logPath().c_str()), 0);
    ASSERT_EQ(rmdir(logFolder().c_str()), 0);
    // The registry holds the old value again and the folder is gone; the writer must create the
    // folder again.
    utl::syslog(utl::kLogErr, "%s: third", "back");
    const auto lines = logLines();
    // The recreated log holds only the new line, since the old file was removed.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("back: third"), std::string::npos) << lines[0];
}

// A long message is written whole, as one line.
TEST_F(LogWriterTest, LongMessageIsOneWholeLine) {
    // 70000 characters: the message must be neither cut nor split across lines.
    const std::string text(70000, 'x');
    utl::openlog("t", 0, 0);
    utl::syslog(utl::kLogErr, "%s: %s", "long", text.c_str());
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("long: " + text), std::string::npos);
}

}  // namespace
