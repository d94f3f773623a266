/*
 * Tests the app's utility helpers. These cover base64 and zlib-plus-base64 encoding, the time
 * string format, locale codes read from LANG, string resources by language, how an installed
 * player is detected, and getHttpFile downloads. The download tests run against a local HTTPS
 * server and check the album-art folder afterwards. Several tests change global state (LANG, the
 * desktop, the CA bundle path) and set or reset it within the test.
 */
#include "app/utils/kivoro_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "app/utils/base64.h"
#include "app/utils/http_fetcher.h"
#include "platform/win/desktop/desktop_windows.h"
#include "tests/app/shell/app_test_support.h"
#include "tests/app/utils/https_test_server.h"

namespace {

namespace fs = std::filesystem;

// Fills a buffer of the predicted size with '?', then trims it to the count base64Encode returns.
// A wrong prediction would show up as leftover '?' characters.
std::string b64(const std::string& in) {
    std::string out(base64EncodedLength(in.size()), '?');
    out.resize(base64Encode(out.data(), in.data(), in.size()));
    return out;
}

TEST(Base64, EncodesGroupsAndPadding) {
    EXPECT_EQ(b64(""), "");
    // One byte is padded to a full group of four with two '=' characters. Two bytes need one '=',
    // and three need none.
    EXPECT_EQ(b64("M"), "TQ==");
    EXPECT_EQ(b64("Ma"), "TWE=");
    EXPECT_EQ(b64("Man"), "TWFu");
    EXPECT_EQ(b64(std::string("\xfb\xff", 2)), "+/8=");
    EXPECT_EQ(b64("Kivoro cleans"), "S2l2b3JvIGNsZWFucw==");
}

TEST(Base64, EncodedLengthRoundsUpToGroupsOfFour) {
    const size_t sizes[] = {0, 1, 2, 3, 4};
    const size_t expected[] = {0, 4, 4, 4, 8};
    // The length is 4 × ceil(n / 3): 4 input bytes need two groups, so 8 characters.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(base64EncodedLength(sizes[i]), expected[i]) << i;
}

TEST(Base64, RefusesNullArgumentsUnlessEmpty) {
    char out[8];
    EXPECT_THROW(base64Encode(nullptr, "abc", 3), std::runtime_error);
    EXPECT_THROW(base64Encode(out, nullptr, 3), std::runtime_error);
    // With a length of zero, null pointers are accepted and the result is 0.
    EXPECT_EQ(base64Encode(nullptr, nullptr, 0), 0u);
}

TEST(ZlibBase64, GivesTheZlibStreamAsBase64FollowedByTwoZeros) {
    struct Case {
        std::string data;
        const char* text;
    } cases[] = {
        {"", "eNoDAAAAAAE="},
        {"Kivoro", "eNrzzizLL8oHAAhNAns="},
        {std::string(100, 'a'), "eNpLTKQ9AAB6RyXl"},
        {"Artist One\nArtist Two\n", "eNpzLCrJLC5R8M9L5XKEMEPK87kAWp4Hnw=="},
    };
    for (const auto& c : cases) {
        const juce::MemoryBlock block = KivoroUtils::zlibBase64(c.data.data(), c.data.size());
        const std::string expected = c.text;
        // The block holds the base64 text plus two trailing zero bytes, so its size is the text
        // length + 2.
        ASSERT_EQ(block.getSize(), expected.size() + 2) << c.text;
        const auto* bytes = static_cast<const char*>(block.getData());
        EXPECT_EQ(std::string(bytes, expected.size()), expected);
        EXPECT_EQ(bytes[expected.size()], 0);
        EXPECT_EQ(bytes[expected.size() + 1], 0);
    }
}

TEST(CurrentTimeString, HasTheMinuteFormat) {
    std::string t;
    KivoroUtils::getCurrentTimeString(t);
    // The 16 characters, with '-' at 4 and 7, a space at 10 and ':' at 13, give a date followed by
    // hours and minutes.
    ASSERT_EQ(t.size(), 16u) << t;
    EXPECT_EQ(t[4], '-');
    EXPECT_EQ(t[7], '-');
    EXPECT_EQ(t[10], ' ');
    EXPECT_EQ(t[13], ':');
}

TEST(LocaleCodes, CountTheTerminatingZero) {
    kvtest::AppHome home;
    // LANG is overwritten for the rest of the process. Both codes are read from it.
    setenv("LANG", "it_CH.UTF-8", 1);
    std::string lang, country;
    // The return value counts the terminating zero: 2 letters + 1 = 3.
    EXPECT_EQ(KivoroUtils::getISO639Code(lang), 3);
    EXPECT_EQ(KivoroUtils::getISO3166Code(country), 3);
    EXPECT_EQ(lang, "it");
    EXPECT_EQ(country, "CH");
    setenv("LANG", "de", 1);
    // "de" has no country part, so the result is 0 with an empty string and a log line.
    EXPECT_EQ(KivoroUtils::getISO3166Code(country), 0);
    EXPECT_EQ(country, "");
    EXPECT_TRUE(home.logHas("KivoroUtils::getISO3166Code: unable to get default 3166 code"));
}

TEST(ResourceStrings, ReadTheTrayTextsByLanguage) {
    kvtest::AppHome home;
    std::string text;
    // Language id 16 is the one _getLangId gives "it", and 109 is a tray item value.
    ASSERT_TRUE(KivoroUtils::loadResourceStringByLanguage(109, 16, text));
    EXPECT_EQ(text, "Controlla disponibilit\xc3\xa0 nuovi aggiornamenti");
    ASSERT_TRUE(KivoroUtils::loadResourceStringByLanguage(113, 9, text));
    EXPECT_EQ(text, "Exit");
    // An empty entry is missing, without a log line.
    EXPECT_FALSE(KivoroUtils::loadResourceStringByLanguage(110, 7, text));
    EXPECT_FALSE(home.logHas("string table resource"));
    // A language id of -1 finds no table and logs. The empty entry just above returns false
    // without logging.
    EXPECT_FALSE(KivoroUtils::loadResourceStringByLanguage(107, -1, text));
    EXPECT_TRUE(home.logHas("KivoroUtils::loadResourceStringByLanguage: string table resource "
                            "not found for langid -1."));
}

// Checks each detection path in turn: nothing installed (false, with a registry log line), an
// installed player file (true), the file removed again (false, with the path logged), and finally
// a matching window (true without the file).
TEST(PlayerInstalled, ByWindowRegistryOrFile) {
    kvtest::AppHome home;
    desktop::StandInDesktop desk;
    KivoroUtils::setDesktop(&desk);
    EXPECT_FALSE(KivoroUtils::isITunesInstalled());
    EXPECT_TRUE(home.logHas("KivoroUtils::isITunesInstalled: iTunes not found in registry."));
    home.installPlayer();
    EXPECT_TRUE(KivoroUtils::isITunesInstalled());
    fs::remove(home.installDir() + "/player");
    EXPECT_FALSE(KivoroUtils::isITunesInstalled());
    EXPECT_TRUE(home.logHas("iTunes not found at " + home.installDir() + "/player."));
    desk.addWindow("iTunes", "iTunes", {});
    EXPECT_TRUE(KivoroUtils::isITunesInstalled());
    // The desktop is a process-wide setting and is reset so later tests do not see this local
    // object.
    KivoroUtils::setDesktop(nullptr);
}

class GetHttpFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        KivoroUtils::setCaBundlePath(home_.file("ca.pem"));
    }
    void TearDown() override { KivoroUtils::setCaBundlePath(""); }
    std::string artFolder() const { return home_.userAppData() + "/KivoroWorks/AlbumArt"; }
    size_t filesInArtFolder() const {
        size_t n = 0;
        for (auto& e : fs::directory_iterator(artFolder())) (void)e, ++n;
        return n;
    }

    kvtest::AppHome home_;
    // Declared after `home_`, so `home_` already exists when its file path is taken, because
    // members are built in declaration order. The server writes the CA bundle to that file when it
    // starts.
    kvtest::HttpsTestServer server_{home_.file("ca.pem")};
};

TEST_F(GetHttpFileTest, DownloadsIntoTheAlbumArtFolderWithSafeNames) {
    std::string path;
    ASSERT_TRUE(KivoroUtils::getHttpFile(server_.url("/ok/cover1"), "AC/DC: Back*?.jpg", path));
    // '/', ':', '*' and '?' each become '_', while the space is kept: "AC/DC: Back*?.jpg" becomes
    // "AC_DC_ Back__.jpg".
    EXPECT_EQ(path, artFolder() + "/AC_DC_ Back__.jpg");
    EXPECT_EQ(kvtest::readFile(path), "image-bytes:cover1");
    EXPECT_EQ(filesInArtFolder(), 1u);  // no temporary file left over
}

TEST_F(GetHttpFileTest, KeepsANonEmptyFileAndReplacesAnEmptyOne) {
    fs::create_directories(artFolder());
    kvtest::writeFile(artFolder() + "/kept.jpg", "old");
    kvtest::writeFile(artFolder() + "/zero.jpg", "");
    std::string path;
    ASSERT_TRUE(KivoroUtils::getHttpFile(server_.url("/ok/new"), "kept.jpg", path));
    EXPECT_EQ(kvtest::readFile(path), "old");
    // The non-empty file is returned without any request reaching the server.
    EXPECT_EQ(server_.requests(), 0);
    EXPECT_TRUE(home_.logHas("KivoroUtils::getHttpFile: already have '" + path + "'"));
    // An existing empty file is not reused but downloaded again.
    ASSERT_TRUE(KivoroUtils::getHttpFile(server_.url("/ok/fresh"), "zero.jpg", path));
    EXPECT_EQ(kvtest::readFile(path), "image-bytes:fresh");
}

TEST_F(GetHttpFileTest, FailuresLeaveNoFile) {
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {{"/missing", "404.jpg"}, {"/partial", "partial.jpg"}, {"/empty", "empty.jpg"}};
    for (const auto& c : cases) {
        std::string path;
        EXPECT_FALSE(KivoroUtils::getHttpFile(server_.url(c.path), c.name, path)) << c.path;
        EXPECT_FALSE(fs::exists(path)) << c.path;
        EXPECT_TRUE(home_.logHas("removing invalid content file: " + path)) << c.path;
    }
    EXPECT_EQ(filesInArtFolder(), 0u);
    // The line ends with the address and its full stop.
    EXPECT_TRUE(home_.logHasAt(3, "KivoroUtils::getHttpFile: failed to retrieve content from " +
                                      server_.url("/missing") + ".\n"));
}

TEST_F(GetHttpFileTest, RefusesAnUntrustedCertificate) {
    // The bundle file does not exist, so the server's self-signed certificate cannot be verified
    // and nothing is saved.
    KivoroUtils::setCaBundlePath(home_.file("no-such-ca.pem"));
    std::string path;
    EXPECT_FALSE(KivoroUtils::getHttpFile(server_.url("/ok/x"), "x.jpg", path));
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(GetHttpFileTest, RefusesDotNames) {
    for (const char* name : {"", ".", ".."}) {
        std::string path;
        EXPECT_FALSE(KivoroUtils::getHttpFile(server_.url("/ok/x"), name, path)) << name;
    }
    // The names are rejected before any request is made, but the art folder has already been
    // created.
    EXPECT_EQ(server_.requests(), 0);
    EXPECT_TRUE(fs::is_directory(artFolder()));
}

TEST_F(GetHttpFileTest, RefusesSchemesOtherThanHttp) {
    kvtest::writeFile(home_.file("secret.txt"), "secret");
    std::string path;
    // A file URL is refused, so the local file is never copied into the art folder.
    EXPECT_FALSE(KivoroUtils::getHttpFile("file://" + home_.file("secret.txt"), "s.jpg", path));
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace

TEST_F(GetHttpFileTest, AFileTheCallerRefusesIsNeitherKeptNorReused) {
    // The caller checks what it needs (a whole image, for covers): an
    // earlier file it refuses is fetched again, a download it refuses goes.
    fs::create_directories(artFolder());
    // The existing file holds a cut-off prefix, so the `whole` check below fails on it and forces
    // a new download.
    kvtest::writeFile(artFolder() + "/cut.jpg", "image-by");
    const auto whole = [](const std::string& path) {
        return kvtest::readFile(path).rfind("image-bytes:", 0) == 0;
    };
    std::string path;
    ASSERT_TRUE(KivoroUtils::getHttpFile(server_.url("/ok/again"), "cut.jpg", path, whole));
    EXPECT_EQ(kvtest::readFile(path), "image-bytes:again");
    // Exactly one request was made, for the fetch that replaced "cut.jpg".
    EXPECT_EQ(server_.requests(), 1);

    const auto never = [](const std::string&) { return false; };
    // The predicate rejects every download, so the new file is deleted and "cut.jpg" is the only
    // entry left.
    EXPECT_FALSE(KivoroUtils::getHttpFile(server_.url("/ok/refused"), "refused.jpg", path, never));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(filesInArtFolder(), 1u) << "no temporary file left over";
}
