// kv_prefs reads and writes the preferences files of the main program:
// JUCE's PropertiesFile stored as XML, booleans as "1" and "0".
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <string>

#include "tests/tools/kv_prefs/prefs_fixture.h"

namespace kvprefs_test {
namespace {

// Opens a preferences file the way the main program does: never saved by
// itself, stored as XML.
std::unique_ptr<juce::PropertiesFile> openAsMainProgram(const std::string& path) {
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return std::make_unique<juce::PropertiesFile>(juce::File(juce::String::fromUTF8(path.c_str())),
                                                  options);
}

TEST_F(KvPrefsTest, ReadsTheMainProgramsPreferencesFile) {
    const std::string path = workFile("KivoroPreferences.xml");
    {
        auto prefs = openAsMainProgram(path);
        prefs->setValue("createKivoroPlaylists", true);
        prefs->setValue("tagComments", false);
        prefs->setValue("defaultTab", "PipeHomeTab");
        prefs->setValue("languagePreference", "de-AT");
        ASSERT_TRUE(prefs->save());
    }
    const RunResult result =
        run({"-r", "createKivoroPlaylists", "-r", "tagComments", "-r", "defaultTab", "-r",
             "languagePreference", "KivoroPreferences.xml"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out,
              "createKivoroPlaylists: \"1\"\ntagComments: \"0\"\ndefaultTab: \"PipeHomeTab\"\n"
              "languagePreference: \"de-AT\"\n");
}

TEST_F(KvPrefsTest, WritesWhatTheMainProgramReads) {
    const std::string title = "Tom & \"Jerry\" <live> 'n' more";
    const std::string city =
        "Bl\xc3\xa5"
        "b\xc3\xa6r";
    const RunResult write = run({"-w", "tagComments:1", "-w", "normalizeAnd:0", "-w",
                                 "title:" + title, "-w", "city:" + city, "new.xml"});
    ASSERT_EQ(write.exitCode, 0);

    EXPECT_EQ(
        readPrefs(workFile("new.xml")),
        (Entries{{"tagComments", "1"}, {"normalizeAnd", "0"}, {"title", title}, {"city", city}}));

    auto prefs = openAsMainProgram(workFile("new.xml"));
    ASSERT_TRUE(prefs->isValidFile());
    EXPECT_TRUE(prefs->getBoolValue("tagComments"));
    EXPECT_FALSE(prefs->getBoolValue("normalizeAnd", true));
    EXPECT_EQ(prefs->getValue("title").toStdString(), title);
    EXPECT_EQ(prefs->getValue("city").toStdString(), city);

    const RunResult read = run({"-r", "title", "-r", "city", "new.xml"});
    EXPECT_EQ(read.exitCode, 0);
    EXPECT_EQ(read.out, "title: \"" + title + "\"\ncity: \"" + city + "\"\n");
}

// The stored format keeps a value that parses as XML as a child element;
// such a value still comes back as the same text.
TEST_F(KvPrefsTest, ValueThatLooksLikeXmlComesBackUnchanged) {
    ASSERT_EQ(run({"-w", "fragment:<b>bold</b>", "new.xml"}).exitCode, 0);

    auto prefs = openAsMainProgram(workFile("new.xml"));
    ASSERT_TRUE(prefs->isValidFile());
    EXPECT_EQ(prefs->getValue("fragment"), "<b>bold</b>");

    const RunResult read = run({"-r", "fragment", "new.xml"});
    EXPECT_EQ(read.exitCode, 0);
    EXPECT_EQ(read.out, "<b>bold</b>\n");
}

}  // namespace
}  // namespace kvprefs_test
