// The page console's line format: fields escaped and split, lines numbered.
#include "platform/browser/console/console_protocol.h"

#include <gtest/gtest.h>

namespace {

using namespace xre::console;

// Each case must escape to exactly the given text and unescape back to the input; tab, newline, CR
// and backslash become two-character escapes, other bytes, UTF-8 included, pass unchanged, and a
// backslash already before a t is doubled so it never reads back as a tab.
TEST(ConsoleProtocol, FieldsRoundTripThroughTheirEscapes) {
    const struct {
        std::string text, escaped;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"tab\there", "tab\\there"},
        {"line\nbreak", "line\\nbreak"},
        {"carriage\rreturn", "carriage\\rreturn"},
        {"back\\slash", "back\\\\slash"},
        {"\\t is not a tab", "\\\\t is not a tab"},
        {"\\\t\n\r\\n\\", "\\\\\\t\\n\\r\\\\n\\\\"},
        {"naïve – ユニコード", "naïve – ユニコード"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeField(c.text), c.escaped) << c.text;
        std::string back;
        ASSERT_TRUE(unescapeField(c.escaped, back)) << c.escaped;
        EXPECT_EQ(back, c.text);
        // Escaped text must hold no raw tab, newline or CR, since those split fields and lines.
        EXPECT_EQ(c.escaped.find_first_of("\t\n\r"), std::string::npos);
    }
}

// Refused: a lone trailing backslash, \x, \0 and upper-case \T; one bad field makes splitFields
// fail for the whole line.
TEST(ConsoleProtocol, BadEscapesAreRefused) {
    std::string out;
    for (const char* bad : {"\\", "ends with \\", "\\x41", "\\0", "\\T"})
        EXPECT_FALSE(unescapeField(bad, out)) << bad;
    std::vector<std::string> fields;
    EXPECT_FALSE(splitFields("send\ttag\t\\q\tpayload", fields));
}

TEST(ConsoleProtocol, LinesKeepEmptyAndEscapedFields) {
    const ConsoleLine line{42, "sent", {"t\t1", "", "a\nb", ""}};
    // formatLine writes seq, kind and each escaped field, tab-joined and ended by a newline; empty
    // fields keep their tabs, so the last empty one leaves a tab just before the newline.
    // parseLine takes the line without that newline.
    const std::string text = formatLine(line);
    EXPECT_EQ(text, "42\tsent\tt\\t1\t\ta\\nb\t\n");
    ConsoleLine parsed;
    ASSERT_TRUE(parseLine(text.substr(0, text.size() - 1), parsed));
    EXPECT_EQ(parsed.seq, 42);
    EXPECT_EQ(parsed.kind, "sent");
    EXPECT_EQ(parsed.fields, line.fields);

    std::vector<std::string> fields;
    // Three tabs give four fields, the empty ones included.
    ASSERT_TRUE(splitFields("send\t\t\t", fields));
    EXPECT_EQ(fields, (std::vector<std::string>{"send", "", "", ""}));
}

// seq must be positive decimal without sign or leading zero and must fit, followed by a tab and a
// non-empty kind, so 0 and the 20-digit number fail; a bad escape in any field refuses the line. A
// seq and kind alone parse, with no fields.
TEST(ConsoleProtocol, LinesWithoutSeqOrKindAreRefused) {
    ConsoleLine line;
    for (const char* bad : {"", "load", "0\tload\tx", "-1\tload", "01\tload", "1x\tload", "1\t",
                            "\tload", "99999999999999999999\tload", "1\tload\t\\"})
        EXPECT_FALSE(parseLine(bad, line)) << bad;
    EXPECT_TRUE(parseLine("7\tunload", line));
    EXPECT_TRUE(line.fields.empty());
}

}  // namespace
