// The property-list reader and writer of the stand-in player's library file.
#include "platform/player/plist.h"

#include <gtest/gtest.h>

namespace kv::player {
namespace {

// One dict holds each value tag the reader knows, so a single parse exercises every branch; the
// Name string mixes a numeric character reference with named entities, and all of them must come
// back as plain characters.
TEST(Plist, ReadsEveryValueKind) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "\t<key>Name</key><string>Caf\xC3\xA9 &#38; Bar &lt;live&gt;</string>\n"
        "\t<key>Count</key><integer>-42</integer>\n"
        "\t<key>Ratio</key><real>0.5</real>\n"
        "\t<key>Added</key><date>2008-01-02T03:04:05Z</date>\n"
        "\t<key>Blob</key><data>\n\tAAEC\n\t</data>\n"
        "\t<key>Yes</key><true/>\n\t<key>No</key><false/>\n"
        "\t<key>Empty</key><string></string>\n"
        "\t<key>List</key><array><integer>1</integer><dict><key>A</key><string>b</string></dict></array>\n"
        "</dict>\n</plist>\n";
    Plist root;
    std::string error;
    ASSERT_TRUE(parsePlist(xml, &root, &error)) << error;
    ASSERT_EQ(root.type, Plist::Type::Dict);
    // Nine top-level keys are expected; the key A inside the List array's dict must not be counted
    // among them, so this also checks that nesting is kept apart.
    ASSERT_EQ(root.dict.size(), 9u);
    EXPECT_EQ(root.find("Name")->text, "Caf\xC3\xA9 & Bar <live>");
    EXPECT_EQ(root.find("Count")->asInteger(), -42);
    EXPECT_EQ(root.find("Ratio")->type, Plist::Type::Real);
    // A date is kept as its text, not converted to a time value.
    EXPECT_EQ(root.find("Added")->text, "2008-01-02T03:04:05Z");
    EXPECT_EQ(root.find("Blob")->type, Plist::Type::Data);
    EXPECT_TRUE(root.find("Yes")->isTrue());
    EXPECT_FALSE(root.find("No")->isTrue());
    EXPECT_EQ(root.find("No")->type, Plist::Type::False);
    // An empty string element reads as an empty text, not as a missing value.
    EXPECT_EQ(root.find("Empty")->text, "");
    const Plist& list = *root.find("List");
    ASSERT_EQ(list.array.size(), 2u);
    // The array keeps its elements in document order: index 1 is the inner dict.
    EXPECT_EQ(list.array[1].find("A")->text, "b");
    // find answers null for a key that is absent rather than failing.
    EXPECT_EQ(root.find("Missing"), nullptr);
}

TEST(Plist, WrittenTextReadsBackTheSame) {
    Plist root = Plist::makeDict();
    root.set("Text", Plist::makeString("a & b < c > d \"q\" \xE2\x82\xAC"));
    root.set("Number", Plist::makeInteger(1234567890123LL));
    root.set("Flag", Plist::makeBool(true));
    root.set("When", Plist::makeDate("2020-02-02T02:02:02Z"));
    Plist items = Plist::makeArray();
    Plist item = Plist::makeDict();
    item.set("Track ID", Plist::makeInteger(7));
    items.array.push_back(item);
    items.array.push_back(Plist::makeArray());
    root.set("Items", items);
    // Setting a key that already exists replaces the value at its old position, so Text stays the
    // first entry of the dict, as the check after the re-read confirms.
    root.set("Text", Plist::makeString("replaced"));  // set replaces in place
    root.set("Lines", Plist::makeString("one\r\n\r\ntwo\tthree\n"));
    // Giving the length explicitly and appending the '\0' puts a NUL byte into the text, which a C
    // string literal alone would cut off.
    root.set("Control", Plist::makeString(std::string("bell\x07nul", 8) + std::string(1, '\0')));

    const std::string xml = writePlist(root);
    // Pins the writer's exact layout for one entry: a tab, then key and value on one line, with
    // the integer written in full decimal.
    EXPECT_NE(xml.find("\t<key>Number</key><integer>1234567890123</integer>\n"), std::string::npos);
    Plist again;
    std::string error;
    ASSERT_TRUE(parsePlist(xml, &again, &error)) << error;
    // Writing the re-read tree must give byte for byte the same text, so the writer's output is
    // stable under a read-write cycle.
    EXPECT_EQ(writePlist(again), xml);
    EXPECT_EQ(again.dict[0].first, "Text");
    EXPECT_EQ(again.find("Text")->text, "replaced");
    EXPECT_EQ(again.find("Items")->array[0].find("Track ID")->asInteger(), 7);
    // Line ends survive exactly; other control characters become U+FFFD.
    EXPECT_EQ(again.find("Lines")->text, "one\r\n\r\ntwo\tthree\n");
    // Both the 0x07 byte and the NUL each become one replacement character.
    EXPECT_EQ(again.find("Control")->text, "bell\xEF\xBF\xBDnul\xEF\xBF\xBD");
    again.erase("Number");
    EXPECT_EQ(again.find("Number"), nullptr);
    // Seven keys were set (Text, Number, Flag, When, Items, Lines, Control); erasing Number leaves
    // six.
    EXPECT_EQ(again.dict.size(), 6u);
}

// A tag value the file format cannot hold must not make the whole library
// unreadable.
TEST(Plist, CharactersXmlCannotHoldAreWrittenAsReplacements) {
    Plist root = Plist::makeDict();
    root.set("NonCharacters", Plist::makeString("a\xEF\xBF\xBF" "b\xEF\xBF\xBE" "c"));  // U+FFFF, U+FFFE
    root.set("Malformed", Plist::makeString("bad \xC3 end"));
    root.set("Kept", Plist::makeString("Caf\xC3\xA9 \xF0\x9F\x8E\xB5 \xEF\xBF\xBD"));
    Plist again;
    std::string error;
    ASSERT_TRUE(parsePlist(writePlist(root), &again, &error)) << error;
    // Both noncharacters are written as U+FFFD, so the file still parses.
    EXPECT_EQ(again.find("NonCharacters")->text, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
    EXPECT_EQ(again.find("Malformed")->text, "bad \xEF\xBF\xBD end");
    // A replacement character that was already in the text passes through unchanged.
    EXPECT_EQ(again.find("Kept")->text, "Caf\xC3\xA9 \xF0\x9F\x8E\xB5 \xEF\xBF\xBD");
}

TEST(Plist, MalformedDocumentsAreRefusedWithAReason) {
    // In order: no document at all, an unclosed string, an unknown tag, two root values, no root
    // value, and a key outside any dict.
    const char* const kBad[] = {
        "",
        "<plist><dict><key>a</key><string>x</dict></plist>",
        "<plist><dict><key>a</key><mystery>1</mystery></dict></plist>",
        "<plist><string>one</string><string>two</string></plist>",
        "<plist></plist>",
        "<plist><key>a</key></plist>",
    };
    for (const char* xml : kBad) {
        Plist root;
        std::string error;
        // Each must be refused and must also give a non-empty reason.
        EXPECT_FALSE(parsePlist(xml, &root, &error)) << xml;
        EXPECT_FALSE(error.empty()) << xml;
    }
}

}  // namespace
}  // namespace kv::player
