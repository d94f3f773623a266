/*
 * Tests the cover-file helpers: the name a downloaded cover is saved under, the addresses that may
 * be fetched, and the check that a file holds a whole image. The name tests rebuild the expected
 * MD5 digest independently and compare whole names, while the image tests write each byte buffer
 * into a temporary home before judging it, so every case reads a real file.
 */
#include "engine/album_art/cover_file.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <random>

#include "tests/engine/album_art/images.h"
#include "tests/support/temp_home.h"

namespace kvtest {
namespace {

// Builds the name for one album id under a fixed default address, so cases that differ only by id
// share one digest.
std::string name(const char* albumId, const char* address = "http://covers/1.jpg") {
    return coverFileName(juce::String::fromUTF8(albumId), juce::String(address)).toStdString();
}

TEST(CoverFileName, IsTheAlbumIdMadeSafeAndTheAddressDigest) {
    // The digest: every character of the address as a 32-bit little-endian
    // value.
    const std::string address = "http://covers/1.jpg";
    std::string utf32;
    // Widening each byte to four matches the real UTF-32 encoding only because the address is
    // plain ASCII.
    for (char c : address) utf32 += std::string{c, '\0', '\0', '\0'};
    const std::string digest = juce::MD5(utf32.data(), utf32.size()).toHexString().toStdString();
    ASSERT_EQ(digest.size(), 32u);

    struct Case {
        const char* albumId;
        std::string expected;
    };
    // Every character that is not a letter or digit becomes an underscore, letters outside ASCII
    // stay, the id is cut to 20 characters and an empty id gives a single underscore; the
    // 26-letter case, for example, keeps only "a" to "t".
    const Case cases[] = {
        {"Kind_of_Blue_Miles", "Kind_of_Blue_Miles_" + digest + ".jpg"},
        {"../../../etc/passwd", "_________etc_passwd_" + digest + ".jpg"},
        {"AC/DC:Back in Black", "AC_DC_Back_in_Black_" + digest + ".jpg"},
        {"C:\\Music\\x", "C__Music_x_" + digest + ".jpg"},
        {"", "_" + digest + ".jpg"},
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrst_" + digest + ".jpg"},
        {"Bj\xC3\xB6rk_Homogenic", "Bj\xC3\xB6rk_Homogenic_" + digest + ".jpg"},
    };
    for (const Case& c : cases) EXPECT_EQ(name(c.albumId), c.expected) << c.albumId;
}

// Because only 20 characters of the id are kept, ids that differ later collide, and only the
// address digest tells their files apart.
TEST(CoverFileName, AlbumIdsSharingTwentyCharactersShareTheFileOfOneAddress) {
    EXPECT_EQ(name("Greatest_Hits_Vol_1_Queen"), name("Greatest_Hits_Vol_1_ABBA"));
    EXPECT_NE(name("Greatest_Hits_Vol_1_Queen"), name("Greatest_Hits_Vol_1_Queen", "http://b"));
}

// The scheme check ignores case but needs a host after it and no leading space.
TEST(CoverAddress, OnlyHttpAndHttpsAreFetched) {
    const std::pair<const char*, bool> cases[] = {
        {"http://covers.example/a.jpg", true},
        {"HTTPS://covers.example/a.jpg", true},
        {"file:///etc/passwd", false},
        {"ftp://covers.example/a.jpg", false},
        {"gopher://x", false},
        {"http://", false},
        {"", false},
        {"javascript:alert(1)", false},
        {"/local/path.jpg", false},
        {" http://covers.example/a.jpg", false},
    };
    for (const auto& [address, allowed] : cases)
        EXPECT_EQ(isAllowedCoverAddress(juce::String(address)), allowed) << address;
}

TEST(CoverImage, OnlyAWholeImageIsAccepted) {
    TempHome home;
    const std::string jpeg = jpegBytes();
    const std::string png = pngBytes();
    ASSERT_GT(jpeg.size(), 100u);
    // Padding after a whole image is accepted, while any cut, even the last two bytes, is refused.
    const std::pair<std::string, bool> cases[] = {
        {jpeg, true},
        {jpeg + std::string(64, '\0'), true},
        {png, true},
        {jpeg.substr(0, jpeg.size() / 2), false},
        {jpeg.substr(0, jpeg.size() - 2), false},
        {png.substr(0, png.size() - 12), false},
        {png.substr(0, png.size() / 2), false},
        {std::string("\xFF\xD8\xFF\xE0", 4) + std::string(200, 'x') + "\xFF\xD9", false},
        {"<html>not found</html>", false},
        {"", false},
    };
    // The index goes into each failure message so a failing case can be found; it is read as index
    // - 1 after the increment.
    int index = 0;
    for (const auto& [bytes, whole] : cases) {
        const std::string path = home.file("image" + std::to_string(index++));
        ASSERT_TRUE(writeFile(path, bytes));
        EXPECT_EQ(isCompleteImage(juce::File(juce::String(path))), whole) << index - 1;
    }
    // A file that does not exist is not a whole image.
    EXPECT_FALSE(isCompleteImage(juce::File(juce::String(home.file("none.jpg")))));
}

}  // namespace
}  // namespace kvtest

namespace kvtest {
namespace {

TEST(CoverImage, DamagedImagesAreRefusedWithoutHarm) {
    // Bytes from the network: cut, flipped and padded copies of real images
    // must be judged (under the sanitizers) without a crash or a hang.
    TempHome home;
    const std::string path = home.file("damaged");
    std::mt19937 random(20261212);
    // KV_COVER_ROUNDS sets the rounds per image; the seed is fixed so every run makes the same
    // copies.
    const int rounds =
        std::getenv("KV_COVER_ROUNDS") ? std::atoi(std::getenv("KV_COVER_ROUNDS")) : 300;
    int accepted = 0;
    for (const std::string& original : {jpegBytes(), pngBytes()}) {
        for (int round = 0; round < rounds; ++round) {
            std::string bytes = original;
            const int flips = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < flips; ++i)
                bytes[random() % bytes.size()] = static_cast<char>(random() & 0xFF);
            // Every third copy is also cut to a random shorter length.
            if (round % 3 == 0) bytes.resize(random() % bytes.size());
            ASSERT_TRUE(writeFile(path, bytes));
            accepted += isCompleteImage(juce::File(juce::String(path))) ? 1 : 0;
        }
    }
    // A flip can still leave a copy whole, so the test only requires that not every damaged copy
    // is accepted.
    EXPECT_LT(accepted, 2 * rounds);
}

}  // namespace
}  // namespace kvtest
