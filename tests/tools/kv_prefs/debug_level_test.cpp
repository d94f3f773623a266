// The option -d and the log mask it sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "tests/tools/kv_prefs/prefs_fixture.h"
#include "tools/kv_prefs/prefs_main.h"

namespace kvprefs_test {
namespace {

struct LevelCase {
    const char* name;
    std::vector<std::string> debugOptions;  // placed before the rest of the command line
    bool error;                             // priority 3 written
    bool notice;                            // priority 5 written
    bool debug;                             // priority 7 written
};

std::ostream& operator<<(std::ostream& os, const LevelCase& c) {
    return os << c.name;
}

// The expected flags follow the mask: priority p is written when bit p is set. Level 5 gives 0x3F,
// which covers 3 and 5 but not 7, and level 2 gives 0x7, which covers none of them. Where the
// computed mask is 0 (levels 31, -1 and 2147483647) the rows expect the default mask 63 to stay.
// INT_MIN gives 0x1, and text with no digits counts as level 0.
const LevelCase kLevels[] = {
    {"NoOptionKeepsMask63", {}, true, true, false},
    {"BareOptionOpensEverything", {"-d"}, true, true, true},
    {"BareLongOption", {"--debug"}, true, true, true},
    {"Level0", {"-d0"}, false, false, false},
    {"Level2", {"-d2"}, false, false, false},
    {"Level3", {"-d3"}, true, false, false},
    {"Level4", {"-d4"}, true, false, false},
    {"Level5", {"-d5"}, true, true, false},
    {"Level6", {"-d6"}, true, true, false},
    {"Level7", {"-d7"}, true, true, true},
    {"LongOptionWithLevel", {"--debug=3"}, true, false, false},
    {"HexadecimalLevel", {"-d0x7"}, true, true, true},
    {"Level30", {"-d30"}, true, true, true},
    {"Level31LeavesTheMask", {"-d31"}, true, true, false},
    {"LevelMinus1LeavesTheMask", {"-d-1"}, true, true, false},
    {"LargestLevelLeavesTheMask", {"-d2147483647"}, true, true, false},
    {"SmallestLevel", {"-d-2147483648"}, false, false, false},
    {"TextWithoutDigitsIsLevel0", {"-dxyz"}, false, false, false},
    {"UnparsableLevelLeavesTheMask", {"-d99999999999"}, true, true, false},
    {"LastOptionWins", {"-d", "-d3"}, true, false, false},
    {"LevelThenBareOption", {"-d0", "-d"}, true, true, true},
};

// Every row reuses MaskDecidesWhichLinesAreWritten, with its own debug options placed first.
class DebugLevelTest : public KvPrefsTest, public ::testing::WithParamInterface<LevelCase> {};

// One run that logs at all three priorities: an absent name (5), a present
// one (7) and an output that cannot be written (3).
TEST_P(DebugLevelTest, MaskDecidesWhichLinesAreWritten) {
    const LevelCase& c = GetParam();
    writePrefs(workFile("prefs.xml"), {{"color", "red"}});
    std::vector<std::string> args = c.debugOptions;
    for (const char* arg : {"-o", "/dev/full", "-r", "shape", "-r", "color", "prefs.xml"})
        args.push_back(arg);

    const RunResult result = run(args);
    // Writing to /dev/full fails at every level, so the exit code is 2 whatever the mask allows
    // into the log.
    ASSERT_EQ(result.exitCode, 2);
    // The absent name still reaches standard output, because the mask only filters log lines.
    EXPECT_EQ(result.out, "shape: <not present>\n");

    const std::vector<LogLine> lines = logLines(result.pid);
    ASSERT_FALSE(lines.empty());
    // The version line is logged before the options are looked at.
    EXPECT_EQ(lines[0].priority, 5);
    EXPECT_NE(lines[0].message.find(" version "), std::string::npos);

    // Skips the version line, so the priority-5 check is met only by a do_read message. The match
    // is a prefix test using rfind at 0.
    const auto has = [&](int priority, const std::string& start) {
        return std::any_of(lines.begin() + 1, lines.end(), [&](const LogLine& line) {
            return line.priority == priority && line.message.rfind(start, 0) == 0;
        });
    };
    EXPECT_EQ(has(3, "do_read: error writing output file \"/dev/full\""), c.error);
    EXPECT_EQ(has(5, "do_read: "), c.notice);
    EXPECT_EQ(has(7, "do_read: "), c.debug);
}

INSTANTIATE_TEST_SUITE_P(KvPrefs, DebugLevelTest, ::testing::ValuesIn(kLevels),
                         [](const ::testing::TestParamInfo<LevelCase>& info) {
                             return std::string(info.param.name);
                         });

// A level too large for str_to_int logs a priority-3 error yet keeps the default mask, so the run
// still reads normally and exits 0.
TEST_F(KvPrefsTest, UnparsableLevelIsLogged) {
    writePrefs(workFile("prefs.xml"), {{"color", "red"}});
    const RunResult result = run({"-d99999999999", "-r", "color", "prefs.xml"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "red\n");
    const std::vector<std::string> messages = logMessages(result.pid);
    EXPECT_NE(
        std::find(messages.begin(), messages.end(), "<3> main: str_to_int(\"99999999999\") failed"),
        messages.end());
}

// The mask computation itself, over the whole range of levels: no level
// overflows (the sanitizers would stop the test), levels wrap every 32.
TEST(KvPrefsDebugMask, MaskForLevel) {
    // The expected mask has bits 0 through r set, where r is the level reduced to 0..31. When r is
    // 31 the mask is 0. So 62 gives r 30 and 0x7FFFFFFF, -2 gives r 30, -1 and INT_MAX give r 31
    // and 0, and INT_MIN gives r 0 and 0x1.
    struct {
        int level;
        int mask;
    } const cases[] = {
        {0, 0x1},         {1, 0x3},
        {2, 0x7},         {5, 0x3F},
        {7, 0xFF},        {29, 0x3FFFFFFF},
        {30, 0x7FFFFFFF}, {31, 0},
        {32, 0x1},        {62, 0x7FFFFFFF},
        {-1, 0},          {-2, 0x7FFFFFFF},
        {INT_MAX, 0},     {INT_MAX - 1, 0x7FFFFFFF},
        {INT_MIN, 0x1},
    };
    // The level in the failure message identifies which row broke.
    for (const auto& c : cases)
        EXPECT_EQ(kvprefs::log_mask_for_debug_level(c.level), c.mask) << "level " << c.level;
}

}  // namespace
}  // namespace kvprefs_test
