// The text/uri-list a drop hands over, and how user paths become absolute.
#include "platform/desktop_drop/uri_list.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(UriList, EncodesEveryByteOutsideTheUnreservedSet) {
    struct Case {
        const char* path;
        const char* uri;
    };
    for (const Case& c : {
             Case{"/music/a.mp3", "file:///music/a.mp3"},
             Case{"/a b/c", "file:///a%20b/c"},
             Case{"/100%/#1?x", "file:///100%25/%231%3Fx"},
             Case{"/a+b=c&d;e,f@g:h", "file:///a%2Bb%3Dc%26d%3Be%2Cf%40g%3Ah"},
             // A literal "file://" inside a name must not look like a scheme.
             Case{"/notes file://x", "file:///notes%20file%3A//x"},
             Case{"/Björk/Jóga.flac", "file:///Bj%C3%B6rk/J%C3%B3ga.flac"},
             Case{"/日本/曲.m4a", "file:///%E6%97%A5%E6%9C%AC/%E6%9B%B2.m4a"},
             Case{"/tab\there\r\nx", "file:///tab%09here%0D%0Ax"},
             Case{"/'quote\"\\back`[x]{y}<z>|!$*()",
                  "file:///%27quote%22%5Cback%60%5Bx%5D%7By%7D%3Cz%3E%7C%21%24%2A%28%29"},
             Case{"/keep-._~/AZaz09", "file:///keep-._~/AZaz09"},
             // Bytes that are not UTF-8 go over as they are, encoded.
             Case{"/latin1-\xE9\xFF", "file:///latin1-%E9%FF"},
         }) {
        EXPECT_EQ(desktopdrop::fileUri(c.path), c.uri) << c.path;
    }
}

TEST(UriList, EndsEveryLineWithCrLf) {
    EXPECT_EQ(desktopdrop::uriList({"/a", "/b c"}), "file:///a\r\nfile:///b%20c\r\n");
    EXPECT_EQ(desktopdrop::uriList({}), "");
}

TEST(UriList, RelativePathsAreTakenFromTheCurrentFolder) {
    const std::string here = std::filesystem::current_path().string();
    EXPECT_EQ(desktopdrop::absoluteFilePath("/x/../y"), "/x/../y");  // the user's own path
    EXPECT_EQ(desktopdrop::absoluteFilePath("a b/c.mp3"), here + "/a b/c.mp3");
    EXPECT_EQ(desktopdrop::absoluteFilePath("./sub/../c.mp3"), here + "/c.mp3");
    EXPECT_EQ(desktopdrop::absoluteFilePath(""), "");
}

}  // namespace
