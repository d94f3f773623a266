/*
 * Tests utl::juceStringFromUtf8, which builds a juce::String from a std::string or from a pointer
 * and byte count, and returns false without touching the output on bytes it refuses. It also tests
 * utl::juceStringOrEmpty, which returns an empty string for the same bytes.
 */
#include "utl/juce/juce_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JuceStringFromUtf8, BuildsExactlyTheBytesGiven) {
    juce::String out;
    const std::string text = "caf\xC3\xA9 \xF0\x9F\x8E\xB5";
    ASSERT_TRUE(utl::juceStringFromUtf8(text, &out));
    EXPECT_EQ(out.toStdString(), text);
    // length() counts characters, not the bytes of text.
    EXPECT_EQ(out.length(), 6);

    // Only the counted bytes, not up to a terminating zero.
    ASSERT_TRUE(utl::juceStringFromUtf8("abcdef", 3, &out));
    EXPECT_EQ(out, "abc");
    ASSERT_TRUE(utl::juceStringFromUtf8(std::string(), &out));
    EXPECT_TRUE(out.isEmpty());
}

TEST(JuceStringFromUtf8, RefusesWhatJuceWouldMisreadAndLeavesTheOutputAlone) {
    // The explicit lengths keep the embedded zero bytes, so a zero inside the text is among the
    // refused inputs.
    for (const std::string& bad :
         {std::string("\xC0\x80", 2), std::string("ab\xC0"), std::string("\xED\xA0\x80"),
          std::string("x\xE2\x82"), std::string("a\0b", 3), std::string("\xF8\x88\x80\x80\x80")}) {
        juce::String out("kept");
        EXPECT_FALSE(utl::juceStringFromUtf8(bad, &out)) << testing::PrintToString(bad);
        EXPECT_EQ(out, "kept");
        EXPECT_TRUE(utl::juceStringOrEmpty(bad, "test").isEmpty());
    }
    // Accepted text comes through unchanged.
    EXPECT_EQ(utl::juceStringOrEmpty("ok", "test"), "ok");
}

}  // namespace
