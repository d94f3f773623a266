// The JSON value wrappers: text form, member order, sharing, and reading
// page data of the wrong type without reaching json-c's aborts.
#include <gtest/gtest.h>

#include "app/json/json_array.h"
#include "app/json/json_object.h"
#include "app/json/json_parser.h"
#include "app/json/json_string.h"

namespace {

// Parses text that the test knows to be an object.
void parseObject(const juce::String& text, JSONObject& out) {
    JSONObject holder;
    // Code 0 means the text parsed; the value then sits under JSONParser::RESULT inside holder,
    // not in holder itself.
    ASSERT_EQ(JSONParser::parse(text, holder), 0) << text;
    ASSERT_TRUE(holder.getObject(JSONParser::RESULT, out)) << text;
}

TEST(JSONObjectTest, WritesJsonCSpacedTextWithMembersInPutOrder) {
    JSONObject o;
    o.putString("b", "text");
    o.putInt("a", -42);
    o.putBool("t", true);
    o.putBool("f", false);
    // json-c's spaced form with members in insertion order: "b" stays ahead of "a", so keys are
    // not sorted.
    EXPECT_EQ(o.toString(), R"({ "b": "text", "a": -42, "t": true, "f": false })");
    // Empty containers print with one space between the brackets.
    EXPECT_EQ(JSONObject().toString(), "{ }");
    EXPECT_EQ(JSONArray().toString(), "[ ]");
}

TEST(JSONObjectTest, PuttingAMemberAgainKeepsTheNewValueAndMovesItToTheEnd) {
    JSONObject o;
    o.putString("name", "first");
    o.putString("id", "7");
    // Putting "name" again removes the first entry, so the text and the key list show id then
    // name, two keys and not three.
    o.putString("name", "second");
    EXPECT_EQ(o.toString(), R"({ "id": "7", "name": "second" })");
    juce::StringArray keys;
    o.getKeys(keys);
    EXPECT_EQ(keys, juce::StringArray({"id", "name"}));
}

TEST(JSONObjectTest, SlashesStayUnescapedAndOtherTextIsEscaped) {
    JSONObject o;
    const juce::String path = juce::String::fromUTF8("/music/a\"b\\c\n\xc3\xa9");
    o.putString("path", path);
    // Quote, backslash and newline come out escaped, the slashes stay bare, and the non-ASCII
    // bytes pass through unescaped.
    EXPECT_EQ(o.toString().toStdString(), "{ \"path\": \"/music/a\\\"b\\\\c\\n\xc3\xa9\" }");
    // And the text survives the way back.
    JSONObject back;
    // The parse round trip must yield the same juce::String, escapes included.
    parseObject(o.toString(), back);
    EXPECT_EQ(back.getString("path"), path);
}

TEST(JSONObjectTest, AContainedValueOutlivesItsWrapperAndStaysShared) {
    JSONObject outer;
    {
        auto inner = std::make_unique<JSONObject>();
        inner->putString("k", "v");
        // putObject shares the inner value with outer, so destroying the unique_ptr at the end of
        // the block does not take the value with it.
        outer.putObject("inner", *inner);
        inner->putString("later", "seen");  // shared, not copied
    }
    // "later" shows up in outer's text although it was added after putObject and the wrapper is
    // gone by now.
    EXPECT_EQ(outer.toString(), R"({ "inner": { "k": "v", "later": "seen" } })");

    JSONObject view;
    // getObject also makes view refer to the stored value, so putInt through view changes outer;
    // getString on an object member returns that object's JSON text.
    ASSERT_TRUE(outer.getObject("inner", view));
    view.putInt("n", 1);
    EXPECT_EQ(outer.getString("inner"), R"({ "k": "v", "later": "seen", "n": 1 })");
}

TEST(JSONObjectTest, PuttingAnObjectIntoItselfIsRefused) {
    JSONObject o;
    // Inserting an object into itself would form a cycle; the expected outcome is that o stays
    // empty and has no "self" member.
    o.putObject("self", o);
    EXPECT_FALSE(o.has("self"));
    EXPECT_EQ(o.toString(), "{ }");
}

TEST(JSONObjectTest, GetStringGivesTextOfStringsJsonOfOthersAndEmptyForMissingOrNull) {
    JSONObject o;
    // One member of each JSON kind, parsed from text so that the types come from the parser rather
    // than from put calls.
    parseObject(R"({"s": "x", "n": 5, "b": false, "a": [1, "2"], "o": {"k": 1}, "z": null})", o);
    EXPECT_EQ(o.getString("s"), "x");
    EXPECT_EQ(o.getString("n"), "5");
    EXPECT_EQ(o.getString("b"), "false");
    EXPECT_EQ(o.getString("a"), R"([ 1, "2" ])");
    EXPECT_EQ(o.getString("o"), R"({ "k": 1 })");
    EXPECT_EQ(o.getString("z"), "");
    EXPECT_EQ(o.getString("missing"), "");
    // A null member and a missing one both read as empty text; only has tells them apart, true for
    // "z" and false for "missing".
    EXPECT_TRUE(o.has("z"));
    EXPECT_FALSE(o.has("missing"));
}

// getObject checks the kind of the member against the target: a page that
// sends a text where an array belongs must not reach json-c's array calls.
struct KindCase {
    const char* name;
    const char* member;  // JSON of the member "m"
    // The expected getObject result for each target type; at most one of the three is true in any
    // case.
    bool intoObject, intoArray, intoString;

    friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
};

class GetObjectKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(GetObjectKindTest, SharesOnlyAValueOfTheTargetsKind) {
    const KindCase& c = GetParam();
    JSONObject o;
    // The member is wrapped as {"m": ...} so that each case needs only the JSON of the value.
    parseObject(juce::String("{\"m\": ") + c.member + "}", o);

    JSONObject asObject;
    // The target is filled beforehand so that a refused getObject can be shown to leave it
    // unchanged.
    asObject.putString("untouched", "yes");
    EXPECT_EQ(o.getObject("m", asObject), c.intoObject);
    if (!c.intoObject) {
        EXPECT_EQ(asObject.getString("untouched"), "yes");
    }

    JSONArray asArray;
    asArray.addString("untouched");
    EXPECT_EQ(o.getObject("m", asArray), c.intoArray);
    if (!c.intoArray) {
        EXPECT_EQ(asArray.size(), 1);
        // After a refused getObject the array must still work: addString grows it from 1 to 2.
        asArray.addString("still works");
        EXPECT_EQ(asArray.size(), 2);
    }

    JSONString asString("untouched");
    EXPECT_EQ(o.getObject("m", asString), c.intoString);
    if (!c.intoString) {
        EXPECT_EQ(asString.getText(), "untouched");
    }
}

// Number, boolean and null match no target type, so all three probes are refused for them.
INSTANTIATE_TEST_SUITE_P(
    Kinds, GetObjectKindTest,
    ::testing::Values(KindCase{"object", R"({"a": 1})", true, false, false},
                      KindCase{"array", "[1, 2]", false, true, false},
                      KindCase{"text", R"("abc")", false, false, true},
                      KindCase{"number", "3", false, false, false},
                      KindCase{"boolean", "true", false, false, false},
                      KindCase{"null", "null", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JSONObjectTest, AMissingMemberFailsAndLeavesTheTargetAlone) {
    JSONObject o;
    JSONObject target;
    target.putString("keep", "1");
    // A missing member returns false and leaves target with its one member "keep".
    EXPECT_FALSE(o.getObject("nothing", target));
    EXPECT_EQ(target.toString(), R"({ "keep": "1" })");
}

TEST(JSONObjectTest, GetUTF8KeepsEmbeddedNulsAndReadsOnlyTexts) {
    JSONObject o;
    parseObject(R"({"n": "a\u0000b", "num": 1})", o);
    std::string bytes;
    // getUTF8 returns raw bytes with their length, so the NUL from the escape survives: three
    // bytes, 'a', NUL, 'b'.
    ASSERT_TRUE(o.getUTF8("n", bytes));
    EXPECT_EQ(bytes, std::string("a\0b", 3));
    bytes = "unchanged";
    // Only text members are read: a number is not converted, and both it and a missing key return
    // false without touching bytes.
    EXPECT_FALSE(o.getUTF8("num", bytes));
    EXPECT_FALSE(o.getUTF8("missing", bytes));
    EXPECT_EQ(bytes, "unchanged");
}

// Escapes that stand for no character never become bytes that are not
// UTF-8, and a text member with a NUL does not reach JUCE cut short.
TEST(JSONObjectTest, EscapesReadAsText) {
    JSONObject o;
    parseObject(
        R"({"pair": "\ud83c\udfb5", "high": "a\ud800b", "low": "\udc00", "nul": "a\u0000b"})", o);
    // A surrogate pair escape must combine into one four-byte UTF-8 character.
    EXPECT_EQ(o.getString("pair").toStdString(), "\xF0\x9F\x8E\xB5");
    for (const char* key : {"high", "low"}) {
        std::string bytes;
        ASSERT_TRUE(o.getUTF8(key, bytes));
        // A lone high or low surrogate must come out as the UTF-8 replacement character rather
        // than as bytes that are not UTF-8.
        EXPECT_NE(bytes.find("\xEF\xBF\xBD"), std::string::npos) << key;
    }
    // getString of a text holding a NUL returns empty instead of a truncated "a"; getUTF8 is the
    // way to read such text.
    EXPECT_EQ(o.getString("nul"), "");
}

TEST(JSONArrayTest, BuildsFromAListAndAppendsSharedValues) {
    // Building from a StringArray adds one string element per entry, here "x" and "y".
    JSONArray a(juce::StringArray({"x", "y"}));
    JSONObject element;
    element.putInt("n", 1);
    a.addObject(element);
    a.addString("z");
    a.addObject(a);  // refused: an array cannot hold itself
    // Four elements: x, y, the object and z; the self-add contributed nothing.
    EXPECT_EQ(a.size(), 4);
    EXPECT_EQ(a.toString(), R"([ "x", "y", { "n": 1 }, "z" ])");

    JSONObject read;
    // Indexed getObject shares element 2 as an object, so its "n" member reads back as "1".
    ASSERT_TRUE(a.getObject(2, read));
    EXPECT_EQ(read.getString("n"), "1");
    JSONString text;
    ASSERT_TRUE(a.getObject(0, text));
    EXPECT_EQ(text.getText(), "x");
    EXPECT_FALSE(a.getObject(0, read));   // a text is not an object
    EXPECT_FALSE(a.getObject(-1, text));  // out of range either side
    EXPECT_FALSE(a.getObject(4, text));
}

TEST(JSONStringTest, ItsTextIsTheQuotedString) {
    JSONString s("done");
    // toString gives the quoted JSON form, while getText gives the bare text.
    EXPECT_EQ(s.toString(), "\"done\"");
    EXPECT_EQ(s.getText(), "done");
    JSONObject o;
    // A JSONString put as a member is stored as a plain string value, not as a nested object.
    o.putObject("word", s);
    EXPECT_EQ(o.toString(), R"({ "word": "done" })");
}

}  // namespace
