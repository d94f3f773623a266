/*
 * Tests utl::checkPropertiesXml on corpus files and inline text, and the two ways of opening a
 * properties file in a TempHome. checkPropertiesXml takes bytes and a length and reports why it
 * refuses them. openPropertiesFile returns null with that reason, or for a folder.
 * openPropertiesFileOrKeepInMemory instead returns an empty object whose save fails, so the
 * refused file on disk stays as it was.
 */
#include "utl/juce/properties_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_home.h"

namespace {

// KV_SOURCE_DIR comes from the build. The trailing slash lets corpus file names be appended
// directly.
const std::string kCorpus = KV_SOURCE_DIR "/tests/tools/kv_prefs/corpus/prefs_file/";

juce::PropertiesFile::Options xmlOptions() {
    juce::PropertiesFile::Options options;
    // In JUCE, a negative delay means nothing is saved until save() or saveIfNeeded() is called,
    // so the tests control every write.
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

juce::File fileAt(const std::string& path) {
    return juce::File(juce::String::fromUTF8(path.c_str()));
}

struct FileCase {
    const char* file;
    const char* reason;  // empty: the file is accepted

    // Test output names the case by its file alone.
    friend void PrintTo(const FileCase& c, std::ostream* os) { *os << c.file; }
};

class CheckPropertiesXml : public ::testing::TestWithParam<FileCase> {};

// Files that made JUCE's reader hang, read past its buffer or crash are
// refused before it sees them; the files the program writes pass.
TEST_P(CheckPropertiesXml, AcceptsWhatJuceReadsSafelyOnly) {
    const std::string bytes = kvtest::readFile(kCorpus + GetParam().file);
    // A missing or empty corpus file stops the case here, so it is not mistaken for refused input.
    ASSERT_FALSE(bytes.empty()) << GetParam().file;
    std::string error;
    const bool ok = utl::checkPropertiesXml(bytes.data(), bytes.size(), &error);
    const std::string reason = GetParam().reason;
    // For accepted files the reason is empty and find("") returns 0, so the second check holds
    // whatever the error text is.
    EXPECT_EQ(ok, reason.empty()) << error;
    EXPECT_NE(error.find(reason), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, CheckPropertiesXml,
    ::testing::Values(FileCase{"main_program.xml", ""}, FileCase{"xml_value.xml", ""},
                      FileCase{"instruction_then_text.xml", "processing instruction"},
                      FileCase{"truncated_character_at_end.xml", "not valid UTF-8 at byte 103"},
                      FileCase{"bad_lead_byte_in_attribute.xml", "not valid UTF-8 at byte 43"},
                      FileCase{"bad_lead_byte_in_instruction.xml", "not valid UTF-8 at byte 4"},
                      FileCase{"truncated_character_reference.xml", "line 1: not well-formed"},
                      FileCase{"value_text_then_nested_elements.xml",
                               "element <b> follows text and holds elements"}),
    [](const ::testing::TestParamInfo<FileCase>& info) {
        // The file name up to its first dot becomes the test name, for example "main_program.xml"
        // gives "main_program". The names must stay unique.
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

TEST(CheckPropertiesXml, WantsThePropertiesRoot) {
    const std::string text = "<SETTINGS><VALUE name=\"a\" val=\"b\"/></SETTINGS>";
    std::string error;
    EXPECT_FALSE(utl::checkPropertiesXml(text.data(), text.size(), &error));
    // The check parses the XML and then names the wrong root in its error.
    EXPECT_EQ(error, "the root element is <SETTINGS>, not <PROPERTIES>");
}

TEST(OpenPropertiesFile, LoadsAGoodFileAndTakesAMissingOneAsEmpty) {
    kvtest::TempHome home;
    const std::string path = home.file("prefs.xml");
    ASSERT_TRUE(kvtest::writeFile(path, kvtest::readFile(kCorpus + "main_program.xml")));
    std::string error;
    auto props = utl::openPropertiesFile(fileAt(path), xmlOptions(), &error);
    ASSERT_NE(props, nullptr) << error;
    EXPECT_EQ(props->getValue("defaultTab"), "PipeHomeTab");
    EXPECT_EQ(props->getValue("title").toStdString(),
              "Kruder & Dorfmeister \xE2\x80\x93 K\xC3\xB6ln");

    // A file that does not exist opens as empty, and save() creates it in XML form.
    auto fresh = utl::openPropertiesFile(fileAt(home.file("new.xml")), xmlOptions(), &error);
    ASSERT_NE(fresh, nullptr) << error;
    fresh->setValue("a", "b");
    ASSERT_TRUE(fresh->save());
    EXPECT_NE(kvtest::readFile(home.file("new.xml")).find("<VALUE name=\"a\" val=\"b\"/>"),
              std::string::npos);
}

TEST(OpenPropertiesFile, RefusesAFolderAndAFileThatIsNotOurs) {
    kvtest::TempHome home;
    std::string error;
    EXPECT_EQ(utl::openPropertiesFile(fileAt(home.path()), xmlOptions(), &error), nullptr);
    EXPECT_EQ(error, "it is a folder");

    // JUCE's binary formats pass its own reader but are not XML.
    const std::string path = home.file("binary.settings");
    // The explicit length keeps the zero bytes. The reported offset counts from zero, so byte 5 is
    // the first zero byte.
    ASSERT_TRUE(kvtest::writeFile(path, std::string("PROP\1\0\0\0", 8)));
    EXPECT_EQ(utl::openPropertiesFile(fileAt(path), xmlOptions(), &error), nullptr);
    EXPECT_EQ(error, "not valid UTF-8 at byte 5");
    // These bytes pass the UTF-8 check and are refused by the XML parser instead. Each call
    // overwrites error.
    ASSERT_TRUE(kvtest::writeFile(path, "CPRP\1\1\1\1"));
    EXPECT_EQ(utl::openPropertiesFile(fileAt(path), xmlOptions(), &error), nullptr);
    EXPECT_EQ(error, "line 1: not well-formed (invalid token)");
}

// The program goes on with its defaults and the refused file is not
// replaced by a file holding only them.
TEST(OpenPropertiesFileOrKeepInMemory, LeavesARefusedFileAsItIs) {
    kvtest::TempHome home;
    const std::string path = home.file("KivoroPreferences.xml");
    const std::string original = kvtest::readFile(kCorpus + "instruction_then_text.xml");
    ASSERT_TRUE(kvtest::writeFile(path, original));
    {
        auto props = utl::openPropertiesFileOrKeepInMemory(fileAt(path), xmlOptions(), "test");
        ASSERT_NE(props, nullptr);
        EXPECT_EQ(props->getAllProperties().size(), 0);
        props->setValue("defaultTab", "PipeHomeTab");
        EXPECT_EQ(props->getValue("defaultTab"), "PipeHomeTab");
        // Saving is refused, so the default-only contents never replace the file.
        EXPECT_FALSE(props->save());
    }
    EXPECT_EQ(kvtest::readFile(path), original);
}

}  // namespace
