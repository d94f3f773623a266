/*
 * Table tests of locationToFilename, which turns a library Location URL into a native path. The
 * first table pairs each URL with its expected path; streams, other hosts and bare prefixes expect
 * an empty path. The second table lists URLs whose percent escapes decode to invalid UTF-8 or to
 * NUL. Each of these must give an empty path and exactly one priority-3 line quoting the location.
 */
#include "library/itunes_xml/location.h"

#include <gtest/gtest.h>

#include "tests/library/itunes_xml/xml_test_home.h"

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
        LocationCase{"bare_prefix", "file://localhost", ""}, LocationCase{"empty", "", ""},
        LocationCase{"empty_host_drive_letter", "file:///C:/My%20Music/a.mp3", "C:/My Music/a.mp3"},
        LocationCase{"empty_host_posix_path", "file:///home/jo/Music/a%20b.flac",
                     "/home/jo/Music/a b.flac"},
        LocationCase{"empty_host_network_path", "file:////server/share/x.mp3",
                     "//server/share/x.mp3"},
        LocationCase{"empty_host_short_name", "file:///a", "/a"},
        LocationCase{"empty_host_case_ignored", "FILE:///m/a.mp3", "/m/a.mp3"},
        LocationCase{"bare_empty_host", "file:///", ""},
        LocationCase{"localhost_without_slash_is_another_host", "file://localhostx/m/a.mp3", ""},
        LocationCase{"four_byte_escape", "file:///m/%F0%9F%8E%B5.mp3", "/m/\xF0\x9F\x8E\xB5.mp3"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedLocation {
    const char* name;
    const char* location;
};

class RefusedLocations : public ::testing::TestWithParam<RefusedLocation> {};

// The log line quotes the location as given, escapes undecoded, and the refusal holds for the
// empty-host form and the localhost form alike.
TEST_P(RefusedLocations, GiveNoPathAndALogLine) {
    kvtest::XmlTestHome xml;
    EXPECT_EQ(locationToFilename(juce::String(GetParam().location)).toStdString(), "");
    EXPECT_EQ(xml.logCount(3, std::string("locationToFilename: refused the location ") +
                                  GetParam().location +
                                  ": an escape in it decodes to invalid UTF-8 or to NUL."),
              1)
        << xml.log();
}

// The cases cover a NUL byte, including one followed by ../ segments, stray and invalid bytes,
// sequences cut off at the end or before ASCII, overlong forms, surrogates and values beyond the
// Unicode range.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedLocations,
    ::testing::Values(RefusedLocation{"nul", "file:///m/a%00.mp3"},
                      RefusedLocation{"nul_cutting_the_path_short", "file:///m/a%00/../../etc"},
                      RefusedLocation{"lone_continuation_byte", "file:///m/%80.mp3"},
                      RefusedLocation{"invalid_lead_byte", "file:///m/%FF.mp3"},
                      RefusedLocation{"truncated_sequence", "file:///m/caf%C3"},
                      RefusedLocation{"truncated_before_ascii", "file:///m/caf%C3.mp3"},
                      RefusedLocation{"overlong_nul", "file:///m/a%C0%80.mp3"},
                      RefusedLocation{"overlong_slash", "file:///m/..%E0%80%AFetc"},
                      RefusedLocation{"surrogate", "file:///m/%ED%A0%80.mp3"},
                      RefusedLocation{"beyond_unicode", "file:///m/%F4%90%80%80.mp3"},
                      RefusedLocation{"localhost_too", "file://localhost/C:/a%FE.mp3"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
