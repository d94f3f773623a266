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
#include "tests/platform/gnsdk/match_tuning_set.h"
#include "tests/platform/gnsdk/packaged_recordings.h"
#include "tests/platform/win/child_process.h"

namespace {

// Each search restarts one character after the previous match, so overlapping matches count: "aa"
// in "aaa" gives 2.
int occurrences(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Serves a catalogue of one album (JSON whose tracks name their files) to
// the runs that follow; large adds an album of 64 generated pieces, which
// takes the catalogue past the size the stand-in compares at every offset.
// What went wrong, or "".
std::string serveCatalogue(kvtest::SdkHarness& sdk, const std::string& album, bool large) {
    // With large, 64 filler tracks numbered 1 to 64 are built from generated files musicFile(700 +
    // i, "wav"), each but the first preceded by a comma.
    std::string fillers;
    for (unsigned i = 0; large && i < 64; ++i)
        fillers += std::string(i ? "," : "") + R"({"number": )" + std::to_string(i + 1) +
                   R"(, "title": "Filler", "file": ")" + gnsdktest::musicFile(700 + i, "wav") +
                   "\"}";
    // The given album is wrapped into {"albums": [...]}, with the Fillers album after it when
    // large.
    const std::string description =
        R"({"albums": [)" + album +
        (large ? R"(, {"title": "Fillers", "artist": "Nobody", "tracks": [)" + fillers + "]}"
               : "") +
        "]}";
    std::string catalogue;
    std::string error;
    // buildCatalogue reports its failure through error, which is returned unchanged.
    if (!gnsdk::buildCatalogue(description, "/", &catalogue, &error)) return error;
    // The folder is named after the size, so the small and large runs of one test write to
    // different folders.
    const std::string service = sdk.home().file(large ? "large" : "small");
    if (!juce::File(service).createDirectory() ||
        !juce::File(service + "/catalogue").replaceWithText(catalogue))
        return "cannot write the catalogue in " + service;
    CMusicIDImpl::setServiceUrl("file://" + juce::String(service));
    return "";
}

// Runs identification in process and returns the printed report. A non-zero exit code is reported
// with the error stream, through EXPECT so the report still comes back for the checks that follow.
std::string identify(const std::vector<std::string>& inputs) {
    kv::identify::Options options;
    options.inputs = inputs;
    std::ostringstream out, err;
    EXPECT_EQ(kv::identify::identifyFiles(options, out, err), 0) << err.str();
    return out.str();
}

// The library's Music folder holds 19 files forming 3 albums. The report must show the summary,
// one exact album with confidence 87, a track absent from the files, a track placed by tags, and
// the one unknown file under "not found".
TEST(IdentifyFolder, PrintsTheAlbumsAndTheFilesNobodyKnew) {
    kvtest::SdkHarness sdk;
    // A harness that is not ready fails the test with its reason instead of skipping it.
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
    // Every SDK handle opened during identification must be released by the end.
    EXPECT_EQ(sdk.liveHandles(), 0u);
}

TEST(IdentifyFolder, EveryFileComesBackOnceAndASecondCopyOfATrackIsPendingWithItsReason) {
    kvtest::SdkHarness sdk;
    if (!sdk.ready()) GTEST_FAIL() << sdk.why();
    const kvtest::IdentificationLibrary& library = kvtest::identificationLibrary();
    // A second rip of a track that is found by its sound, kept elsewhere.
    const kvtest::LibraryTrack* first = nullptr;
    // Picks the first library file that belongs to an album and was not placed by tags, that is,
    // one found by its sound.
    for (const kvtest::LibraryTrack& track : library.files)
        if (track.album >= 0 && !track.byTags && first == nullptr) first = &track;
    ASSERT_NE(first, nullptr);
    const juce::File original(first->path);
    // The copy keeps the original's extension so it is read in the same format.
    const juce::File second(juce::String(sdk.home().file("second rip")) + original.getFileExtension());
    ASSERT_TRUE(original.copyFileTo(second));

    // The copy is listed after the folder, so it is the later file of the two.
    const std::string report =
        identify({library.folder + "/Music", second.getFullPathName().toStdString()});
    // 19 library files plus the copy make 20; the original becomes the one pending file, and the
    // library's unknown file is the one not found.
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
    // Every handed-in path must appear exactly once, either ending a line or followed by two
    // spaces and a parenthesised reason.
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
    // error is shared by the three calls; whichever clip fails leaves its message there for the
    // check below.
    const std::string leadIn = gnsdktest::packagedClip(gnsdktest::kLeadInRecording, &error);
    const std::string other = gnsdktest::packagedClip(gnsdktest::kCatalogueRecordings[0], &error);
    const std::string unrelated = gnsdktest::packagedClip(gnsdktest::kUnrelatedRecording, &error);
    ASSERT_TRUE(!leadIn.empty() && !other.empty() && !unrelated.empty()) << error;
    // Looks up a user-copy kind by name and returns an empty path when no kind has that name,
    // which the emptiness checks then catch.
    auto copy = [](const std::string& wav, const char* kind) {
        for (const gnsdktest::CopyKind& k : gnsdktest::kUserCopies)
            if (std::string(k.name) == kind) return gnsdktest::userCopy(wav, k);
        return std::string();
    };
    // The mono copy of the lead-in recording is the one input that should be found.
    const std::string found = copy(leadIn, "mono");
    const std::vector<std::string> rejected = {
        gnsdktest::silenceFile(60), gnsdktest::sineToneFile(440, 12), copy(unrelated, "lame-128"),
        copy(unrelated, "aac-128")};
    for (const std::string& file : rejected) ASSERT_FALSE(file.empty());
    ASSERT_FALSE(found.empty());

    // The catalogue album holds the lead-in recording as track 1 and another catalogue recording
    // as track 2.
    const std::string album = R"({"title": "Shipwrecks", "artist": "Abe", "tracks": [
        {"number": 1, "title": "Under Water", "file": ")" +
                              leadIn + R"("},
        {"number": 2, "title": "Area Two", "file": ")" +
                              other + R"("}]})";
    // Each catalogue size gets its own run: 2 fingerprints alone, or 66 with the 64 fillers.
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "66 fingerprints" : "2 fingerprints");
        error = serveCatalogue(sdk, album, large);
        ASSERT_EQ(error, "");

        std::vector<std::string> inputs = rejected;
        inputs.push_back(found);
        const std::string report = identify(inputs);
        // 4 rejected files plus 1 found file make 5, and only the found copy forms an album.
        EXPECT_NE(report.find("5 file(s), 1 album(s), 0 pending, 4 not found"), std::string::npos)
            << report;
        EXPECT_NE(report.find("1. Under Water  <- " + found + "\n"), std::string::npos) << report;
        ASSERT_NE(report.find("not found:\n"), std::string::npos) << report;
        // File names are checked only after the "not found:" heading, so a name printed elsewhere
        // in the report cannot pass.
        const std::string notFound = report.substr(report.find("not found:\n"));
        for (const std::string& file : rejected)
            EXPECT_NE(notFound.find("  " + file + "\n"), std::string::npos) << report;
    }
}

// Short catalogue tracks (6.5 to 7.4 s) were never found by their sound,
// whole or cut by a second, and the quiet start of a recording on no album
// was shown as an exact album of a catalogue recording that fades out.
TEST(IdentifyFolder, ShortTracksAreFoundAndAQuietUnknownStartIsNotWithEitherCatalogue) {
    kvtest::SdkHarness sdk;
    if (!sdk.ready()) GTEST_FAIL() << sdk.why();
    std::string error;
    // Catalogue order: tracks[t] becomes number t + 1 titled titles[t], so the fading recording is
    // track 4, "Fade".
    const gnsdktest::Clip* tracks[] = {&gnsdktest::kShortTrack, &gnsdktest::kShortJingle,
                                       &gnsdktest::kShortSting, &gnsdktest::kFadingRecording};
    const char* titles[] = {"Loop", "Start", "Sting", "Fade"};
    std::vector<std::string> wavs;
    for (const gnsdktest::Clip* clip : tracks) {
        wavs.push_back(gnsdktest::packagedClip(*clip, &error));
        ASSERT_FALSE(wavs.back().empty()) << error;
    }
    const std::string quiet = gnsdktest::packagedClip(gnsdktest::kQuietStarts[0], &error);
    ASSERT_FALSE(quiet.empty()) << error;

    // track is an index into tracks, so a copy of index 0 must appear as "1. Loop"; -1 marks a
    // copy expected under "not found".
    struct Copy {
        const char* what;
        int track;  // index in tracks; -1: on no album
        std::string file;
    };
    // start and seconds are passed to encodedPart as given; per the labels below, 0 and 0 encode
    // the whole clip, start 1 cuts the first second, and start -1 cuts the last.
    auto copy = [](const char* what, int track, const std::string& wav, const char* encoding,
                   double start, double seconds) {
        return Copy{what, track, gnsdktest::encodedPart(wav, encoding, start, seconds)};
    };
    // Each run holds one copy of a track: two would share it.
    const std::vector<std::vector<Copy>> runs = {
        {copy("whole 6.5 s track", 0, wavs[0], "mp3-128", 0, 0),
         copy("whole 6.9 s jingle", 1, wavs[1], "aac-96", 0, 0),
         copy("whole 7.4 s sting", 2, wavs[2], "vorbis", 0, 0),
         copy("quiet start, 8 s", -1, quiet, "mp3-128", 0, 8),
         copy("quiet start, 10 s", -1, quiet, "mp3-128", 0, 10),
         copy("quiet start, 12 s", -1, quiet, "mp3-128", 0, 12),
         copy("quiet start, 15 s", -1, quiet, "mp3-128", 0, 15)},
        {copy("6.5 s track, first second cut", 0, wavs[0], "aac-96", 1, 0),
         copy("6.9 s jingle, first second cut", 1, wavs[1], "mp3-128", 1, 0),
         copy("7.4 s sting, last second cut", 2, wavs[2], "mp3-64", -1, 0)},
    };
    // An encoder missing for one copy fails here, naming that copy.
    for (const auto& run : runs)
        for (const Copy& c : run) ASSERT_FALSE(c.file.empty()) << c.what;

    std::string album = R"({"title": "Stings", "artist": "Game Sounds", "tracks": [)";
    for (size_t t = 0; t < wavs.size(); ++t)
        album += std::string(t ? "," : "") + R"({"number": )" + std::to_string(t + 1) +
                 R"(, "title": ")" + titles[t] + R"(", "file": ")" + wavs[t] + "\"}";
    album += "]}";
    // Each catalogue size gets its own run: 4 fingerprints alone, or 68 with the fillers.
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "68 fingerprints" : "4 fingerprints");
        error = serveCatalogue(sdk, album, large);
        ASSERT_EQ(error, "");

        for (const auto& run : runs) {
            std::vector<std::string> inputs;
            // The first run has 7 files with 4 quiet starts, so it expects "7 file(s), 1 album(s),
            // 0 pending, 4 not found"; the second run expects 3 files and 0 not found.
            int unknown = 0;
            for (const Copy& c : run) {
                inputs.push_back(c.file);
                unknown += c.track < 0 ? 1 : 0;
            }
            const std::string report = identify(inputs);
            EXPECT_NE(report.find(std::to_string(run.size()) + " file(s), 1 album(s), 0 pending, " +
                                  std::to_string(unknown) + " not found"),
                      std::string::npos)
                << report;
            for (const Copy& c : run) {
                SCOPED_TRACE(c.what);
                if (c.track >= 0) {
                    EXPECT_NE(report.find(std::to_string(c.track + 1) + ". " + titles[c.track] +
                                          "  <- " + c.file + "\n"),
                              std::string::npos)
                        << report;
                } else {
                    // The search starts at the heading, so only the not-found list can match.
                    const size_t notFound = report.find("not found:\n");
                    ASSERT_NE(notFound, std::string::npos) << report;
                    EXPECT_NE(report.find("  " + c.file + "\n", notFound), std::string::npos)
                        << report;
                }
            }
        }
    }
}

// A file found by its sound lost its track to a later file that only
// carried that track's tags, and was called the same recording as it.
TEST(IdentifyFolder, TheFileFoundBySoundKeepsItsTrackFromAFileWithItsTagsInEitherOrder) {
    kvtest::SdkHarness sdk;
    if (!sdk.ready()) GTEST_FAIL() << sdk.why();
    const kvtest::IdentificationLibrary& library = kvtest::identificationLibrary();
    ASSERT_TRUE(library.error.empty()) << library.error;
    const kvtest::LibraryTrack* bySound = nullptr;  // blank tags: only its sound places it
    for (const kvtest::LibraryTrack& track : library.files)
        if (track.album == 1 && track.number == 4) bySound = &track;
    ASSERT_NE(bySound, nullptr);
    const std::string soundFile = bySound->path.toStdString();
    // Other audio, tagged as that track.
    const std::string wav = sdk.home().file("other.wav");
    const std::string tagsFile = sdk.home().file("tagged as track 4.mp3");
    ASSERT_TRUE(kvtest::writeMelody(wav, 5151, 20.0));
    // lame encodes at 128 kb/s and writes ID3v2 tags only.
    ASSERT_EQ(gnsdktest::runProgram({"lame", "--quiet", "-b", "128", "--id3v2-only", "--tt",
                                     kvtest::trackTitle(1, 4), "--ta", kvtest::kAlbums[1].artist,
                                     wav, tagsFile}),
              0);

    // Both input orders must give the same result, so the file found by sound wins however the two
    // arrive.
    for (const bool soundFirst : {true, false}) {
        SCOPED_TRACE(soundFirst ? "the file found by sound first" : "the tagged file first");
        const std::string report =
            identify(soundFirst ? std::vector<std::string>{soundFile, tagsFile}
                                : std::vector<std::string>{tagsFile, soundFile});
        // One album, the tagged file pending, and nothing unknown.
        EXPECT_NE(report.find("2 file(s), 1 album(s), 1 pending, 0 not found"), std::string::npos)
            << report;
        EXPECT_NE(report.find("4. " + kvtest::trackTitle(1, 4) + "  <- " + soundFile + "\n"),
                  std::string::npos)
            << report;
        // The pending reason must name the file found by sound as the closer match.
        EXPECT_NE(
            report.find("pending:\n  " + tagsFile +
                        "  (another file matched this track more closely: " + soundFile + " on "),
            std::string::npos)
            << report;
        // The two files hold different audio and must not be called the same recording.
        EXPECT_EQ(report.find("the same recording"), std::string::npos) << report;
    }
}

TEST(IdentifyFolder, FilesWithDamagedCoversAreIdentifiedByTheirTags) {
    // kv_identify, a program of its own, on a folder of M4A and MP3 files
    // whose covers are damaged: audio the catalogue does not know, tags of
    // tracks 1 to 4 of "Quiet Fields", so only the tags can place them.
    kvtest::SdkHarness sdk;
    if (!sdk.ready()) GTEST_FAIL() << sdk.why();
    const kvtest::IdentificationLibrary& library = kvtest::identificationLibrary();
    // The damaged files go into a folder of their own, so the child process sees only them.
    const std::string folder = sdk.home().file("covers");
    std::filesystem::create_directories(folder);
    const std::string wav = sdk.home().file("unknown.wav");
    ASSERT_TRUE(kvtest::writeMelody(wav, 7007, 6.0));
    int number = 0;
    // Cases are numbered from 1 in order, and each number becomes that file's track tag.
    for (const kvtest::DamagedCoverCase& kind : kvtest::damagedCoverCases()) {
        ++number;
        const std::string path = folder + "/" + kind.name + "." + kind.container;
        // The artist tag carries "featuring Rook", yet the album is expected under "Nova - Quiet
        // Fields" below.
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
    // The engine log is attached to a failure to help find what the child did.
    ASSERT_EQ(exitCode, 0) << text << sdk.home().log();
    EXPECT_NE(text.find("4 file(s), 1 album(s)"), std::string::npos) << text;
    EXPECT_NE(text.find("Nova - Quiet Fields"), std::string::npos) << text;
    for (const kvtest::DamagedCoverCase& kind : kvtest::damagedCoverCases()) {
        SCOPED_TRACE(kind.name);
        const std::string file = folder + "/" + kind.name + "." + kind.container;
        // Each damaged file must be placed on the album, and placed by tags.
        EXPECT_NE(text.find("<- " + file + "  (by tags)"), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("not found:"), std::string::npos) << text;
}

// An empty folder yields no files: identifyFiles returns 2 and says "no files to identify" on the
// error stream.
TEST(IdentifyFolder, NothingToIdentify) {
    kvtest::EngineHome home;
    kv::identify::Options options;
    options.inputs.push_back(home.file("empty"));
    // The folder only has to exist by the time identifyFiles runs, so creating it after its path
    // is queued is enough.
    juce::File(juce::String(home.file("empty"))).createDirectory();
    std::ostringstream out, err;
    EXPECT_EQ(kv::identify::identifyFiles(options, out, err), 2);
    EXPECT_NE(err.str().find("no files to identify"), std::string::npos);
}

}  // namespace
