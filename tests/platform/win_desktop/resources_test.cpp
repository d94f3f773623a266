/*
 * Tests the desktop platform layer: string-table blocks of sixteen entries with language fallback,
 * splitting the user locale from the environment, checking and handing web addresses to an
 * external opener, and message boxes that can be written to a file instead of shown. Each test
 * that touches environment variables sets them and then unsets or restores them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win/desktop/locale.h"
#include "platform/win/desktop/message_box.h"
#include "platform/win/desktop/string_table.h"
#include "platform/win/desktop/url_opener.h"
#include "tests/support/temp_home.h"

namespace {

// Decodes entry index of a block (16-bit length, then UTF-16 units).
std::u16string entry(const std::u16string& block, unsigned index) {
    size_t pos = 0;
    // A block always holds sixteen entries, each a length unit followed by that many units, so
    // earlier entries are skipped by their lengths. An index of 16 or more gives an empty string,
    // and `at` throws std::out_of_range when a length runs past the block.
    for (unsigned i = 0; i < 16; ++i) {
        const size_t len = block.at(pos++);
        if (i == index) return block.substr(pos, len);
        pos += len;
    }
    return u"";
}

TEST(StringTable, HoldsTheTrayTextsInBlocksOfSixteen) {
    std::u16string block;
    // Block numbers start at 1, so id 107 is in block 107 / 16 + 1 = 7, at entry 107 % 16 = 11.
    ASSERT_TRUE(desktop::findStringBlock(107 / 16 + 1, 7, &block));
    EXPECT_EQ(entry(block, 107 % 16), u"Kivoro anzeigen");
    // Id 110 maps to entry 14 of the same block, which has length zero.
    EXPECT_EQ(entry(block, 110 % 16), u"");  // 110 is not used
    // Ids 112 and 113 share block 8 (112 / 16 + 1 = 8), so this block's entry 0 holds id 112.
    ASSERT_TRUE(desktop::findStringBlock(113 / 16 + 1, 12, &block));
    EXPECT_EQ(entry(block, 112 % 16), u"\u00c0 propos de Kivoro");
}

TEST(StringTable, FallsBackToNeutralForValidLanguagesOnly) {
    std::u16string block;
    // Entry 11 of block 7 is id 107, the same id as above, here in its untranslated form.
    ASSERT_TRUE(desktop::findStringBlock(7, 9, &block));  // English: neutral block
    EXPECT_EQ(entry(block, 11), u"Show Kivoro");
    ASSERT_TRUE(desktop::findStringBlock(7, 0x0419, &block));  // Russian: neutral block
    EXPECT_EQ(entry(block, 11), u"Show Kivoro");
    // A negative language gets no block, not even the neutral one.
    EXPECT_FALSE(desktop::findStringBlock(7, -1, &block));
    // Block 1 would cover ids 0 to 15, and none are defined, so the lookup fails whatever the
    // language.
    EXPECT_FALSE(desktop::findStringBlock(1, 0, &block));  // no such block
}

struct LocaleCase {
    const char* name;
    const char* lang;
    const char* expectLanguage;
    const char* expectCountry;
};

// gtest prints the parameter through this, showing only the case name instead of the struct's
// bytes.
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

class LocaleTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleTest, SplitsTheUserLocale) {
    kvtest::TempHome home;
    // setenv may overwrite the storage that getenv returned, so the values are copied into `keep`
    // and `saved` is only checked for null.
    const char* saved[] = {std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")};
    std::string keep[3];
    for (int i = 0; i < 3; ++i) keep[i] = saved[i] ? saved[i] : "";
    // LC_ALL and LC_MESSAGES are cleared so that LANG alone decides the result.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    if (GetParam().lang)
        setenv("LANG", GetParam().lang, 1);
    else
        unsetenv("LANG");
    std::string lang, country;
    // Each getter returns true exactly when the case expects a non-empty code.
    EXPECT_EQ(desktop::userLanguageCode(&lang), *GetParam().expectLanguage != 0);
    EXPECT_EQ(desktop::userCountryCode(&country), *GetParam().expectCountry != 0);
    EXPECT_EQ(lang, GetParam().expectLanguage);
    EXPECT_EQ(country, GetParam().expectCountry);
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (int i = 0; i < 3; ++i)
        if (saved[i]) setenv(names[i], keep[i].c_str(), 1); else unsetenv(names[i]);
}

// Encoding suffixes (".UTF-8") and modifiers ("@euro") are stripped, "C", "C.UTF-8" and an unset
// LANG give en/US, a bare language gives no country, and input that is not a locale gives neither.
INSTANTIATE_TEST_SUITE_P(
    Locales, LocaleTest,
    ::testing::Values(LocaleCase{"german-austria", "de_AT.UTF-8", "de", "AT"},
                      LocaleCase{"portuguese-brazil", "pt_BR@euro", "pt", "BR"},
                      LocaleCase{"c-locale", "C", "en", "US"},
                      LocaleCase{"c-utf8", "C.UTF-8", "en", "US"},
                      LocaleCase{"unset", nullptr, "en", "US"},
                      LocaleCase{"language-only", "fr", "fr", ""},
                      LocaleCase{"garbage", "1234_56", "", ""}),
    [](const auto& info) {
        // gtest test names allow only letters, digits and underscores, so the hyphens become
        // underscores.
        std::string n = info.param.name;
        for (char& c : n) if (c == '-') c = '_';
        return n;
    });

// Only http and https pass, with the scheme in any case, and only with a host after "//".
// Addresses that contain whitespace or a line break, or that do not begin with the scheme, are
// refused.
TEST(UrlOpener, AcceptsOnlyWebAddresses) {
    EXPECT_TRUE(desktop::isOpenableWebAddress("http://example.test/a?b=c"));
    EXPECT_TRUE(desktop::isOpenableWebAddress("HTTPS://example.test"));
    EXPECT_FALSE(desktop::isOpenableWebAddress("file:///etc/passwd"));
    EXPECT_FALSE(desktop::isOpenableWebAddress("javascript:alert(1)"));
    EXPECT_FALSE(desktop::isOpenableWebAddress("http://"));
    EXPECT_FALSE(desktop::isOpenableWebAddress("http:///path"));
    EXPECT_FALSE(desktop::isOpenableWebAddress("https://a.test/x y"));
    EXPECT_FALSE(desktop::isOpenableWebAddress("https://a.test/\n--option"));
    EXPECT_FALSE(desktop::isOpenableWebAddress("-https://a.test"));
}

TEST(UrlOpener, HandsTheAddressToTheOpenerAsOneArgument) {
    kvtest::TempHome home;
    const std::string script = home.file("opener.sh");
    const std::string out = home.file("opened.txt");
    // The script writes its argument count and first argument, so "1|..." proves the whole address
    // arrived as one argument, with the "&" and "$(id)" left as typed.
    kvtest::writeFile(script, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > " + out + "\n");
    ::chmod(script.c_str(), 0700);
    setenv("KV_URL_OPENER", script.c_str(), 1);
    // An ftp address is refused and open returns false.
    EXPECT_FALSE(desktop::systemUrlOpener().open("ftp://a.test/x"));
    ASSERT_TRUE(desktop::systemUrlOpener().open("https://a.test/p?q=1&r=$(id)"));
    unsetenv("KV_URL_OPENER");
    // The opener may finish after open returns, so the file is polled for up to 200 × 10 ms = 2 s.
    for (int i = 0; i < 200 && kvtest::readFile(out).empty(); ++i) ::usleep(10000);
    EXPECT_EQ(kvtest::readFile(out), "1|https://a.test/p?q=1&r=$(id)");
}

// While KV_MESSAGE_BOX_FILE names a file, the box is written there as title, tab, text, newline,
// showMessageBox returns 0, and the handler is not called. Once the variable is unset, the
// handler's return value comes back.
TEST(MessageBox, IsRecordedWhenAFileIsNamed) {
    kvtest::TempHome home;
    setenv("KV_MESSAGE_BOX_FILE", home.file("boxes.txt").c_str(), 1);
    int handled = 0;
    desktop::setMessageBoxHandler([&](const std::string&, const std::string&) { return ++handled; });
    EXPECT_EQ(desktop::showMessageBox("Kivoro", "text one"), 0);
    unsetenv("KV_MESSAGE_BOX_FILE");
    EXPECT_EQ(kvtest::readFile(home.file("boxes.txt")), "Kivoro\ttext one\n");
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(desktop::showMessageBox("Kivoro", "two"), 1);
    // The handler captures the local `handled` by reference, so it is cleared before this test
    // returns.
    desktop::setMessageBoxHandler(nullptr);
}

}  // namespace
