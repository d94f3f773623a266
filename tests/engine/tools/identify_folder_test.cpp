// The folder identification behind kv_identify.
#include "engine/tools/kv_identify/identify_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "engine/musicid/music_id_impl.h"
#include "platform/gnsdk/catalogue/catalogue_builder.h"
#include "tests/engine/musicid/sdk_harness.h"
#include "tests/library/media/damaged_cover_files.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/gnsdk/packaged_recordings.h"
#include "tests/platform/win/child_process.h"

namespace {

int occurrences(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

std::string identify(const std::vector<std::string>& inputs) {
    kv::identify::Options options;
    options.inputs = inputs;
    std::ostringstream out, err;
    EXPECT_EQ(kv::identify::identifyFiles(options, out, err), 0) << err.str();
    return out.str();
}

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

TEST(IdentifyFolder, EveryFileComesBackOnceAndASecondCopyOfATrackIsPendingWithItsReason) {
    kvtest::SdkHarness sdk;
    if (!sdk.ready()) GTEST_FAIL() << sdk.why();
    const kvtest::IdentificationLibrary& library = kvtest::identificationLibrary();
    // A second rip of a track that is found by its sound, kept elsewhere.
    const kvtest::LibraryTrack* first = nullptr;
    for (const kvtest::LibraryTrack& track : library.files)
        if (track.album >= 0 && !track.byTags && first == nullptr) first = &track;
    ASSERT_NE(first, nullptr);
    const juce::File original(first->path);
    const juce::File second(juce::String(sdk.home().file("second rip")) + original.getFileExtension());
    ASSERT_TRUE(original.copyFileTo(second));

    const std::string report =
        identify({library.folder + "/Music", second.getFullPathName().toStdString()});
    EXPECT_NE(report.find("20 file(s), 3 album(s), 1 pending, 1 not found"), std::string::npos)
        << report;
    // The later file holds the track; the earlier is pending, and says why.
    EXPECT_NE(report.find("<- " + second.getFullPathName().toStdString()), std::string::npos)
        << report;
    EXPECT_NE(report.find("pending:\n  " + original.getFullPathName().toStdString() +
                          "  (the same recording as " + second.getFullPathName().toStdString() +
                          " on "),
              std::string::npos)
        << report;
    juce::StringArray handedIn;
    for (const kvtest::LibraryTrack& track : library.files) handedIn.add(track.path);
    handedIn.add(second.getFullPathName());
    for (const juce::String& path : handedIn)
        EXPECT_EQ(occurrences(report, " " + path.toStdString() + "\n") +
                      occurrences(report, " " + path.toStdString() + "  ("),
                  1)
            << path << " must come back exactly once in\n"
            << report;
}

// The faults behind matching by sound seen through kv_identify: silence, a
// constant tone and an unrelated recording ending in silence were shown as
// an album of a catalogue recording that opens with silence.
TEST(IdentifyFolder, NothingIsFoundBySoundThatAListenerWouldRejectWithEitherCatalogue) {
    kvtest::SdkHarness sdk;
    if (!sdk.ready()) GTEST_FAIL() << sdk.why();
    std::string error;
    const std::string leadIn = gnsdktest::packagedClip(gnsdktest::kLeadInRecording, &error);
    const std::string other = gnsdktest::packagedClip(gnsdktest::kCatalogueRecordings[0], &error);
    const std::string unrelated = gnsdktest::packagedClip(gnsdktest::kUnrelatedRecording, &error);
    ASSERT_TRUE(!leadIn.empty() && !other.empty() && !unrelated.empty()) << error;
    auto copy = [](const std::string& wav, const char* kind) {
        for (const gnsdktest::CopyKind& k : gnsdktest::kUserCopies)
            if (std::string(k.name) == kind) return gnsdktest::userCopy(wav, k);
        return std::string();
    };
    const std::string found = copy(leadIn, "mono");
    const std::vector<std::string> rejected = {
        gnsdktest::silenceFile(60), gnsdktest::sineToneFile(440, 12), copy(unrelated, "lame-128"),
        copy(unrelated, "aac-128")};
    for (const std::string& file : rejected) ASSERT_FALSE(file.empty());
    ASSERT_FALSE(found.empty());

    const std::string album = R"({"title": "Shipwrecks", "artist": "Abe", "tracks": [
        {"number": 1, "title": "Under Water", "file": ")" + leadIn + R"("},
        {"number": 2, "title": "Area Two", "file": ")" + other + R"("}]})";
    std::string fillers;  // a second album that takes the catalogue past the limit
    for (unsigned i = 0; i < 64; ++i)
        fillers += std::string(i ? "," : "") + R"({"number": )" + std::to_string(i + 1) +
                   R"(, "title": "Filler", "file": ")" + gnsdktest::musicFile(700 + i, "wav") +
                   "\"}";
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "66 fingerprints" : "2 fingerprints");
        const std::string description =
            R"({"albums": [)" + album +
            (large ? R"(, {"title": "Fillers", "artist": "Nobody", "tracks": [)" + fillers + "]}"
                   : "") +
            "]}";
        std::string catalogue;
        ASSERT_TRUE(gnsdk::buildCatalogue(description, "/", &catalogue, &error)) << error;
        const std::string service = sdk.home().file(large ? "large" : "small");
        ASSERT_TRUE(juce::File(service).createDirectory());
        ASSERT_TRUE(juce::File(service + "/catalogue").replaceWithText(catalogue));
        CMusicIDImpl::setServiceUrl("file://" + juce::String(service));

        std::vector<std::string> inputs = rejected;
        inputs.push_back(found);
        const std::string report = identify(inputs);
        EXPECT_NE(report.find("5 file(s), 1 album(s), 0 pending, 4 not found"), std::string::npos)
            << report;
        EXPECT_NE(report.find("1. Under Water  <- " + found + "\n"), std::string::npos) << report;
        ASSERT_NE(report.find("not found:\n"), std::string::npos) << report;
        const std::string notFound = report.substr(report.find("not found:\n"));
        for (const std::string& file : rejected)
            EXPECT_NE(notFound.find("  " + file + "\n"), std::string::npos) << report;
    }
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
