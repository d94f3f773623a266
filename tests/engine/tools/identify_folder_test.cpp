// The folder identification behind kv_identify.
#include "engine/tools/kv_identify/identify_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/engine/musicid/sdk_harness.h"
#include "tests/library/media/damaged_cover_files.h"
#include "tests/platform/win/child_process.h"

namespace {

TEST(IdentifyFolder, PrintsTheAlbumsAndTheFilesNobodyKnew) {
    kvtest::SdkHarness sdk;
    if (!sdk.ready()) GTEST_FAIL() << sdk.why();
    const kvtest::IdentificationLibrary& library = kvtest::identificationLibrary();
    kv::identify::Options options;
    options.inputs.push_back(library.folder + "/Music");
    std::ostringstream out, err;
    ASSERT_EQ(kv::identify::identifyFiles(options, out, err), 0) << err.str();
    const std::string report = out.str();
    EXPECT_NE(report.find("19 file(s), 3 album(s)"), std::string::npos) << report;
    EXPECT_NE(report.find("The Lanterns - Blue Rooms (1999)  [exact, confidence 87]"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Kite and Stone - Night Drive (Volume 2)"), std::string::npos);
    EXPECT_NE(report.find("(not among the files)"), std::string::npos);
    EXPECT_NE(report.find("(by tags)"), std::string::npos);
    EXPECT_NE(report.find("not found:\n  " + library.unknownFile.toStdString()), std::string::npos)
        << report;
    EXPECT_EQ(sdk.liveHandles(), 0u);
}

TEST(IdentifyFolder, FilesWithDamagedCoversAreIdentifiedByTheirTags) {
    // kv_identify, a program of its own, on a folder of M4A and MP3 files
    // whose covers are damaged: audio the catalogue does not know, tags of
    // tracks 1 to 4 of "Quiet Fields", so only the tags can place them.
    kvtest::SdkHarness sdk;
    if (!sdk.ready()) GTEST_FAIL() << sdk.why();
    const kvtest::IdentificationLibrary& library = kvtest::identificationLibrary();
    const std::string folder = sdk.home().file("covers");
    std::filesystem::create_directories(folder);
    const std::string wav = sdk.home().file("unknown.wav");
    ASSERT_TRUE(kvtest::writeMelody(wav, 7007, 6.0));
    int number = 0;
    for (const kvtest::DamagedCoverCase& kind : kvtest::damagedCoverCases()) {
        ++number;
        const std::string path = folder + "/" + kind.name + "." + kind.container;
        const kvtest::CoverFixtureTags tags{"Some Title", "Nova featuring Rook", "Quiet Fields",
                                            std::to_string(number)};
        ASSERT_EQ(kvtest::writeDamagedCoverFile(wav, path, kind, tags), "") << kind.name;
    }

    const std::string report = sdk.home().file("report.txt");
    int exitCode = -1;
    {
        kvtest::StreamCapture out(1, report);
        exitCode = kvtest::runChild(
            {KV_IDENTIFY_PROGRAM, "--service", "file://" + library.serviceFolder, folder});
    }
    const std::string text = kvtest::readFile(report);
    ASSERT_EQ(exitCode, 0) << text << sdk.home().log();
    EXPECT_NE(text.find("4 file(s), 1 album(s)"), std::string::npos) << text;
    EXPECT_NE(text.find("Nova - Quiet Fields"), std::string::npos) << text;
    for (const kvtest::DamagedCoverCase& kind : kvtest::damagedCoverCases()) {
        SCOPED_TRACE(kind.name);
        const std::string file = folder + "/" + kind.name + "." + kind.container;
        EXPECT_NE(text.find("<- " + file + "  (by tags)"), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("not found:"), std::string::npos) << text;
}

TEST(IdentifyFolder, NothingToIdentify) {
    kvtest::EngineHome home;
    kv::identify::Options options;
    options.inputs.push_back(home.file("empty"));
    juce::File(juce::String(home.file("empty"))).createDirectory();
    std::ostringstream out, err;
    EXPECT_EQ(kv::identify::identifyFiles(options, out, err), 2);
    EXPECT_NE(err.str().find("no files to identify"), std::string::npos);
}

}  // namespace
