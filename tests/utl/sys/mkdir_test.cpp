/*
 * Tests utl_mkdir_multi_intl, which makes every missing level of a path and returns 1 when the
 * folder exists at the end, 0 otherwise. The second argument turns its log messages on. The third
 * allows a plain file standing where a level should be to be replaced, and the fourth is the
 * priority the messages use.
 */
#include "utl/sys/mkdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/utl/log/log_fixture.h"

namespace {

class MkdirTest : public kvtest::LogWriterTest {
protected:
    bool isDir(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
};

TEST_F(MkdirTest, CreatesEveryMissingLevelWhateverTheSeparators) {
    const std::string base = home_.file("made");
    // Backslashes, a doubled separator and a trailing one all count as plain separators.
    const std::string windowsy = base + "\\a\\\\b/c\\";
    EXPECT_EQ(utl::utl_mkdir_multi_intl(windowsy.c_str(), 1, 0, utl::kLogErr), 1);
    EXPECT_TRUE(isDir(base + "/a/b/c"));
    // Already there: succeeds and changes nothing. The last level fills the
    // partial-path buffer to the path's own length, terminator included.
    EXPECT_EQ(utl::utl_mkdir_multi_intl((base + "/a/b/c").c_str(), 1, 0, utl::kLogErr), 1);
    EXPECT_NE(readLog().find("utl_mkdir_handle_existing: " + base + "/a/b/c already exists"),
              std::string::npos);
}

TEST_F(MkdirTest, PlainFileInTheWayIsReplacedOnlyWhenAsked) {
    const std::string blocked = home_.file("blocked");
    ASSERT_TRUE(kvtest::writeFile(blocked, "x"));
    const std::string path = blocked + "/inner";
    // With replacing off, the call fails, leaves the file in place and logs at the given priority,
    // <4> for kLogWarning.
    EXPECT_EQ(utl::utl_mkdir_multi_intl(path.c_str(), 1, 0, utl::kLogWarning), 0);
    EXPECT_FALSE(isDir(blocked));
    EXPECT_NE(readLog().find("<4> unknown : utl_mkdir_handle_existing: " + blocked +
                             " exists but is not a directory"),
              std::string::npos)
        << readLog();
    EXPECT_EQ(utl::utl_mkdir_multi_intl(path.c_str(), 1, 1, utl::kLogErr), 1);
    EXPECT_TRUE(isDir(path));
}

TEST_F(MkdirTest, NetworkPathSkipsTheMachineAndTestsTheShare) {
    // "//<machine>/<share>/...": here the temporary folder's first level is
    // the machine name and the rest of its path the share.
    const std::string root = home_.path();
    // The first separator after the leading one ends the component used as the machine name.
    const size_t second = root.find('/', 1);
    ASSERT_NE(second, std::string::npos);
    const std::string machine = root.substr(1, second - 1);
    const std::string share_and_rest = root.substr(second + 1);
    const std::string path = "//" + machine + "/" + share_and_rest + "/net/level";
    EXPECT_EQ(utl::utl_mkdir_multi_intl(path.c_str(), 1, 0, utl::kLogErr), 1);
    EXPECT_TRUE(isDir(root + "/net/level"));
    // The machine part is only logged, never created; the share and the levels after it are.
    EXPECT_NE(readLog().find("utl_mkdir_multi_intl: no processing for machine name " + machine),
              std::string::npos);
}

TEST_F(MkdirTest, RefusesWhatItCannotMake) {
    const struct {
        std::string path;
        const char* message;
    } cases[] = {{"///three/slashes", "too many (back)slashes (3) starting ///three/slashes"},
                 {"", ""},
                 {"///", ""},
                 {"//machine-only", ""}};
    // Only the triple-slash case checks a message, which names the count; the empty, all-slash and
    // machine-only paths just return 0, as does a null path.
    for (const auto& c : cases) {
        EXPECT_EQ(utl::utl_mkdir_multi_intl(c.path.c_str(), 1, 0, utl::kLogErr), 0) << c.path;
        if (*c.message != '\0') {
            EXPECT_NE(readLog().find(c.message), std::string::npos) << c.path;
        }
    }
    EXPECT_EQ(utl::utl_mkdir_multi_intl(nullptr, 1, 0, utl::kLogErr), 0);
}

TEST_F(MkdirTest, WithoutLoggingNothingIsWritten) {
    const std::string blocked = home_.file("quiet-file");
    ASSERT_TRUE(kvtest::writeFile(blocked, "x"));
    // With logging off, neither a failure nor a success adds to the log.
    EXPECT_EQ(utl::utl_mkdir_multi_intl((blocked + "/a").c_str(), 0, 0, utl::kLogErr), 0);
    EXPECT_EQ(utl::utl_mkdir_multi_intl(home_.file("quiet/a").c_str(), 0, 0, utl::kLogErr), 1);
    EXPECT_EQ(readLog(), "");
}

}  // namespace
