#include "library/itunes_xml/location.h"

#include <gtest/gtest.h>

namespace {

struct LocationCase {
    const char* name;
    const char* location;
    const char* path;
};

class LocationToFilename : public ::testing::TestWithParam<LocationCase> {};

TEST_P(LocationToFilename, DecodesToTheNativePath) {
    EXPECT_EQ(locationToFilename(juce::String::fromUTF8(GetParam().location)).toStdString(),
              GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocationToFilename,
    ::testing::Values(
        LocationCase{"drive_letter_escapes_and_plus", "file://localhost/C:/My%20Music/a+b.mp3",
                     "C:/My Music/a+b.mp3"},
        LocationCase{"network_path_keeps_two_slashes", "file://localhost//server/share/x.mp3",
                     "//server/share/x.mp3"},
        LocationCase{"posix_path_gets_its_slash_back", "file://localhost/music/a.mp3",
                     "/music/a.mp3"},
        LocationCase{"prefix_case_ignored", "FILE://LocalHost/music/a.mp3", "/music/a.mp3"},
        LocationCase{"utf8_escapes", "file://localhost/m/Caf%C3%A9%20100%25.mp3",
                     "/m/Caf\xC3\xA9 100%.mp3"},
        LocationCase{"broken_escape_kept", "file://localhost/m/a%2.mp3", "/m/a%2.mp3"},
        LocationCase{"escape_at_the_very_end", "file://localhost/m/a%", "/m/a%"},
        LocationCase{"http_stream_is_no_file", "http://radio.example/live", ""},
        LocationCase{"other_host_is_no_file", "file://otherhost/share/x.mp3", ""},
        LocationCase{"bare_prefix", "file://localhost", ""}, LocationCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
