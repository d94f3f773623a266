/*
 * Tests utl::parseXmlDocument, which parses bytes and a length into a juce::XmlElement tree, or
 * returns null with an error text. The first two tests check that the tree matches JUCE's: both
 * attribute quote styles, references, CDATA, mixed content, dropped whitespace-only text, and text
 * from many pieces merged into one element. The parameterised cases give each refused input a
 * substring its error must contain. The last test shows that kMaxXmlDepth levels are still
 * allowed.
 */
#include "utl/juce/xml_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The size is passed on, so trailing or zero bytes in text are part of the input.
std::unique_ptr<juce::XmlElement> parse(const std::string& text, std::string* error) {
    return utl::parseXmlDocument(text.data(), text.size(), error);
}

TEST(ParseXmlDocument, BuildsTheTreeJuceWouldBuild) {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!-- a comment -->\n"
        "<KivoroIPC event=\"PlayStarted\" maximized='1'>\n"
        "  <TrackTitle>Kruder &amp; Dorfmeister &#x263A;</TrackTitle>\n"
        "  <Genre_2> </Genre_2>\n"
        "  <Filename><![CDATA[a<b]]>&lt;c</Filename>\n"
        "  <Mixed>one<b>two</b>three</Mixed>\n"
        "</KivoroIPC>\n";
    std::string error;
    std::unique_ptr<juce::XmlElement> root = parse(text, &error);
    ASSERT_NE(root, nullptr) << error;
    EXPECT_EQ(root->getTagName(), "KivoroIPC");
    EXPECT_EQ(root->getStringAttribute("event"), "PlayStarted");
    EXPECT_EQ(root->getStringAttribute("maximized"), "1");
    // The children are TrackTitle, Genre_2, Filename and Mixed. The comment and the whitespace
    // between elements add none.
    EXPECT_EQ(root->getNumChildElements(), 4);  // white space between elements dropped
    EXPECT_EQ(root->getChildByName("TrackTitle")->getAllSubText().toStdString(),
              "Kruder & Dorfmeister \xE2\x98\xBA");
    // Text made only of one space is dropped, so the element has no text child.
    EXPECT_EQ(root->getChildByName("Genre_2")->getNumChildElements(), 0);
    // The CDATA section and the reference after it are one text element.
    const juce::XmlElement* file = root->getChildByName("Filename");
    ASSERT_EQ(file->getNumChildElements(), 1);
    EXPECT_EQ(file->getFirstChildElement()->getText(), "a<b<c");
    // The text pieces around <b> stay separate text elements, and getAllSubText joins them.
    EXPECT_EQ(root->getChildByName("Mixed")->getAllSubText(), "onetwothree");
}

TEST(ParseXmlDocument, TextCutIntoManyPiecesIsOneElement) {
    std::string value;
    // Every repetition holds a reference, so the parser delivers the text in thousands of pieces.
    // They must end up as a single text element with each &amp; turned into &, newlines kept.
    for (int i = 0; i < 3000; ++i) value += "x &amp; \n";
    std::string error;
    std::unique_ptr<juce::XmlElement> root = parse("<a>" + value + "</a>", &error);
    ASSERT_NE(root, nullptr) << error;
    ASSERT_EQ(root->getNumChildElements(), 1);
    std::string expected;
    for (int i = 0; i < 3000; ++i) expected += "x & \n";
    EXPECT_EQ(root->getAllSubText().toStdString(), expected);
}

struct RefusedCase {
    const char* name;
    std::string text;
    const char* reason;  // part of the error

    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class ParseXmlDocumentRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ParseXmlDocumentRefuses, WithAReason) {
    std::string error;
    EXPECT_EQ(parse(GetParam().text, &error), nullptr);
    // The reason is matched as a substring, so only its key words have to appear.
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

// For example, a depth of 2 gives "<a><a></a></a>".
std::string deeplyNested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseXmlDocumentRefuses,
    ::testing::Values(
        // Each of these made JUCE's own reader hang or read past its buffer.
        RefusedCase{"InstructionBeforeText", "<PROPERTIES><?x?>y</PROPERTIES>",
                    "processing instruction"},
        RefusedCase{"InstructionInPipeMessage",
                    "<KivoroIPC event=\"PlayerHello\"><?x?>y</KivoroIPC>",
                    "processing instruction"},
        RefusedCase{"TruncatedCharacterAtEnd", "<PROPERTIES/>\xE2\x82", "UTF-8 at byte 13"},
        RefusedCase{"BadLeadByteInAttribute", "<a b=\"\xFF\"/>", "UTF-8 at byte 6"},
        RefusedCase{"BadLeadByteInInstruction", "<?x \xC0?><a/>", "UTF-8 at byte 4"},
        RefusedCase{"OverlongInText", "<a>\xC0\xBC</a>", "UTF-8"},
        RefusedCase{"Doctype", "<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>",
                    "document type declaration"},
        RefusedCase{"TooDeep", deeplyNested(utl::kMaxXmlDepth + 1), "nested too deeply"},
        RefusedCase{"NotWellFormed", "<a><b></a>", "line 1: mismatched tag"},
        RefusedCase{"Empty", "", "no element found"},
        RefusedCase{"JunkAfterRoot", "<a/><b/>", "junk after document element"},
        RefusedCase{"BadCharacterReference", "<a>&#0;</a>", "reference to invalid character"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Together with TooDeep, this shows the limit is inclusive: kMaxXmlDepth is accepted and one more
// level is refused.
TEST(ParseXmlDocument, AcceptsTheDeepestNestingAllowed) {
    std::string error;
    EXPECT_NE(parse(deeplyNested(utl::kMaxXmlDepth), &error), nullptr) << error;
}

}  // namespace
