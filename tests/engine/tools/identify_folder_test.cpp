// The folder identification behind kv_identify.
#include "engine/tools/kv_identify/identify_folder.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/engine/musicid/sdk_harness.h"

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
