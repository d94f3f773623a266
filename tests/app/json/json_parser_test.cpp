// JSONParser::parse: result code and what lands under "result".
#include <gtest/gtest.h>

#include "app/json/json_array.h"
#include "app/json/json_parser.h"
#include "app/json/json_string.h"

namespace {

// Kind names the value stored under JSONParser::RESULT: "other" covers numbers and is also the
// placeholder in failing cases, where kind is never consulted, while "null" is the literal null.
enum class Kind { object, array, text, other, null };

struct ParseCase {
    const char* name;
    const char* text;
    int code;
    Kind kind;  // of the result member when code is 0

    // PrintTo makes gtest print a case by its name instead of dumping the struct's bytes, so
    // failures read as "truncated" or "too_deep".
    friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

class JSONParserTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(JSONParserTest, ParsesOrStoresNull) {
    const ParseCase& c = GetParam();
    JSONObject out;
    // Seeding RESULT with "stale" shows that parse replaces the member on success and on failure
    // alike, rather than leaving the old text behind.
    out.putString(JSONParser::RESULT, "stale");
    ASSERT_EQ(JSONParser::parse(juce::String::fromUTF8(c.text), out), c.code) << c.text;

    // The out object holds exactly one member, the result (null on failure).
    juce::StringArray keys;
    out.getKeys(keys);
    // Comparing the keys with a one-element list shows exactly one member is left, so the stale
    // entry was overwritten, not kept next to a new one.
    EXPECT_EQ(keys, juce::StringArray(JSONParser::RESULT));

    JSONObject asObject;
    JSONArray asArray;
    JSONString asText;
    // Each probe may succeed only for its own kind: "[1, 2, 3]" passes the array probe and fails
    // the object and text probes, and every case with code 1 fails all three.
    EXPECT_EQ(out.getObject(JSONParser::RESULT, asObject), c.code == 0 && c.kind == Kind::object);
    EXPECT_EQ(out.getObject(JSONParser::RESULT, asArray), c.code == 0 && c.kind == Kind::array);
    EXPECT_EQ(out.getObject(JSONParser::RESULT, asText), c.code == 0 && c.kind == Kind::text);
    // Failed parses and the literal null both read back as empty text; a number such as 42 is
    // deliberately not checked here.
    if (c.code != 0 || c.kind == Kind::null) {
        EXPECT_EQ(out.getString(JSONParser::RESULT), "");
    }
}

// The lambda names each instance after its case, so a single case can be run with a filter ending
// in "/empty" or "/two_values".
INSTANTIATE_TEST_SUITE_P(
    Texts, JSONParserTest,
    ::testing::Values(
        ParseCase{"object", R"({"id": "1", "name": "getVersion"})", 0, Kind::object},
        ParseCase{"spaces_around", " \n\t{ } \r\n", 0, Kind::object},
        ParseCase{"array", "[1, 2, 3]", 0, Kind::array},
        ParseCase{"text", R"("cleanUp")", 0, Kind::text},
        ParseCase{"number", "42", 0, Kind::other},
        ParseCase{"literal_null", "null", 0, Kind::null},
        ParseCase{"empty", "", 1, Kind::other},
        ParseCase{"only_space", "   ", 1, Kind::other},
        ParseCase{"truncated", R"({"id": "1")", 1, Kind::other},
        ParseCase{"trailing_garbage", "{} xyz", 1, Kind::other},
        ParseCase{"two_values", "{} {}", 1, Kind::other},
        ParseCase{"number_then_letters", "1x", 1, Kind::other},
        ParseCase{"bare_word", "cleanUp", 1, Kind::other},
        ParseCase{"too_deep", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
                  1, Kind::other},
        ParseCase{"escaped_pair", R"({"t": "\ud83c\udfb5 \u00e9"})", 0, Kind::object}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
