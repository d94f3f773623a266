// The toolkit stand-in: thread ownership, audio extraction of a WAV file to
// 16-bit PCM, and the metadata items of an M4A file.
#include "platform/quicktime/stand_in_quicktime.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/platform/quicktime/mp4_fixture.h"
#include "tests/platform/quicktime/wav_fixture.h"
#include "tests/support/temp_home.h"

using namespace qttest;

namespace {

// Converts a UTF-8 path to UTF-16 through juce::String, because the data-reference call takes a
// char16_t path; the copy ends at the first zero unit of the JUCE buffer.
std::u16string u16(const std::string& path) {
    const juce::String text(path);
    return std::u16string(reinterpret_cast<const char16_t*>(text.toUTF16().getAddress()));
}

class StandIn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(quickTime.InitializeQTML(0), qt::noErr);
        ASSERT_EQ(quickTime.EnterMovies(), qt::noErr);
    }
    void TearDown() override { quickTime.TerminateQTML(); }

    // Opens a file as a movie: builds a data reference from the full path, creates the movie from
    // it and disposes the reference straight after, so only the movie outlives the call. The
    // result of NewMovieFromDataRef is kept in lastOpen so a test can check why a null movie came
    // back.
    qt::Movie open(const std::string& path) {
        qt::Handle ref = nullptr;
        qt::OSType type = 0;
        EXPECT_EQ(quickTime.QTNewDataReferenceFromFullPathCFString(u16(path), 2, 0, &ref, &type),
                  qt::noErr);
        qt::Movie movie = nullptr;
        lastOpen = quickTime.NewMovieFromDataRef(&movie, 0, nullptr, ref, type);
        quickTime.DisposeHandle(ref);
        return movie;
    }

    kvtest::TempHome home;
    qt::StandInQuickTime quickTime;
    // Error of the most recent open(), noErr until one is made.
    qt::OSErr lastOpen = qt::noErr;
};

// Without the fixture, this test steps through the lifecycle itself. Gestalt fails before
// InitializeQTML, and a data reference still fails after InitializeQTML until EnterMovies is
// called. After both calls, a call from a second thread gets kErrWrongThread while the same call
// on the initialising thread succeeds.
TEST(StandInThreads, RefusesCallsBeforeInitialisationAndFromOtherThreads) {
    qt::StandInQuickTime quickTime;
    int32_t version = 0;
    EXPECT_EQ(quickTime.Gestalt(qt::gestaltQuickTimeVersion, &version), qt::kErrNotInitialized);
    ASSERT_EQ(quickTime.InitializeQTML(0), qt::noErr);
    qt::Handle ref = nullptr;
    qt::OSType type = 0;
    EXPECT_EQ(quickTime.QTNewDataReferenceFromFullPathCFString(u16("/x.wav"), 2, 0, &ref, &type),
              qt::kErrNotInitialized);  // EnterMovies not called yet
    ASSERT_EQ(quickTime.EnterMovies(), qt::noErr);
    qt::OSErr fromOther = qt::noErr;
    // version is shared by reference, but join() ends the other thread before either value is
    // read.
    std::thread other(
        [&] { fromOther = quickTime.Gestalt(qt::gestaltQuickTimeVersion, &version); });
    other.join();
    EXPECT_EQ(fromOther, qt::kErrWrongThread);
    EXPECT_EQ(quickTime.Gestalt(qt::gestaltQuickTimeVersion, &version), qt::noErr);
    quickTime.TerminateQTML();
}

// A 1000-frame stereo WAV at 22050 Hz: extraction reports the file's rate and channel count,
// refuses the unchanged default description and accepts it once switched to 16-bit interleaved.
TEST_F(StandIn, ExtractsWavAsInterleavedPcm16) {
    const std::string path = home.file("tone.wav");
    ASSERT_TRUE(writeWav(path, 22050, 2, 1000));
    qt::Movie movie = open(path);
    ASSERT_NE(movie, nullptr);
    qt::MovieAudioExtractionRef extraction = nullptr;
    ASSERT_EQ(quickTime.MovieAudioExtractionBegin(movie, 0, &extraction), qt::noErr);
    qt::AudioStreamBasicDescription asbd{};
    ASSERT_EQ(quickTime.MovieAudioExtractionGetProperty(extraction, qt::fourCharCode("xaud"),
                                                        qt::fourCharCode("asbd"), sizeof asbd,
                                                        &asbd, nullptr),
              qt::noErr);
    EXPECT_EQ(asbd.mSampleRate, 22050.0);
    EXPECT_EQ(asbd.mChannelsPerFrame, 2u);

    qt::AudioStreamBasicDescription wrong = asbd;  // float output is not offered
    EXPECT_EQ(
        quickTime.MovieAudioExtractionSetProperty(extraction, qt::fourCharCode("xaud"),
                                                  qt::fourCharCode("asbd"), sizeof wrong, &wrong),
        qt::paramErr);
    // Packed 16-bit stereo: 2 channels × 2 bytes gives 4 bytes per frame and per packet; the flags
    // value is passed as it stands.
    asbd.mFormatFlags = 12;
    asbd.mBitsPerChannel = 16;
    asbd.mBytesPerFrame = asbd.mBytesPerPacket = 4;
    ASSERT_EQ(
        quickTime.MovieAudioExtractionSetProperty(extraction, qt::fourCharCode("xaud"),
                                                  qt::fourCharCode("asbd"), sizeof asbd, &asbd),
        qt::noErr);

    // Room for 600 frames of 2 channels, so 1000 frames take two fills, 600 then 400; the loop
    // stops on the complete flag, and five calls bound it should the flag never come.
    std::vector<int16_t> samples(2 * 600);
    qt::AudioBufferList list{1, {{2, uint32_t(samples.size() * 2), samples.data()}}};
    std::vector<int16_t> all;
    uint32_t flags = 0;
    for (int call = 0; call < 5 && !(flags & qt::kQTMovieAudioExtractionComplete); ++call) {
        uint32_t frames = 600;
        // A fill shrinks mDataByteSize to what it wrote, so the full capacity is restored before
        // each call.
        list.mBuffers[0].mDataByteSize = uint32_t(samples.size() * 2);
        ASSERT_EQ(quickTime.MovieAudioExtractionFillBuffer(extraction, &frames, &list, &flags),
                  qt::noErr);
        // The written size must equal frames × 4 bytes.
        EXPECT_EQ(list.mBuffers[0].mDataByteSize, frames * 4);
        all.insert(all.end(), samples.begin(), samples.begin() + 2 * frames);
    }
    EXPECT_TRUE(flags & qt::kQTMovieAudioExtractionComplete);
    // 1000 frames × 2 channels = 2000 samples, each of which must equal the value writeWav stored
    // for its frame and channel, which checks order as well as content.
    ASSERT_EQ(all.size(), 2000u);
    for (int frame = 0; frame < 1000; ++frame) {
        ASSERT_EQ(all[size_t(2 * frame)], sampleAt(frame, 0)) << frame;
        ASSERT_EQ(all[size_t(2 * frame + 1)], sampleAt(frame, 1)) << frame;
    }
    EXPECT_EQ(quickTime.MovieAudioExtractionEnd(extraction), qt::noErr);
    quickTime.DisposeMovie(movie);
}

// Both cases return a null movie: a missing path fails with fnfErr, an existing file with no
// recognisable audio with noMovieFound.
TEST_F(StandIn, MissingAndUnknownFilesDoNotOpen) {
    EXPECT_EQ(open(home.file("missing.wav")), nullptr);
    EXPECT_EQ(lastOpen, qt::fnfErr);
    ASSERT_TRUE(kvtest::writeFile(home.file("noise.wav"), "not audio at all"));
    EXPECT_EQ(open(home.file("noise.wav")), nullptr);
    EXPECT_EQ(lastOpen, qt::noMovieFound);
}

// An M4A holding two items, a kCopy-prefixed ART item and a freeform "----" item named Mood; the
// movie opens for its metadata but offers no audio extraction.
TEST_F(StandIn, M4aOpensForItsItemsButHasNoAudioToExtract) {
    const Bytes file = m4aWithItems(cat({
        atom(kCopy + "ART", data(1, bytes("Artist"))),
        atom("----", cat({atom("name", cat({Bytes(4, 0), bytes("Mood")})), data(1, bytes("x"))})),
    }));
    const std::string path = home.file("song.m4a");
    ASSERT_TRUE(kvtest::writeFile(path, std::string(file.begin(), file.end())));
    qt::Movie movie = open(path);
    ASSERT_NE(movie, nullptr);
    qt::MovieAudioExtractionRef extraction = nullptr;
    EXPECT_EQ(quickTime.MovieAudioExtractionBegin(movie, 0, &extraction),
              qt::kQTPropertyNotSupportedErr);

    qt::QTMetaDataRef meta = nullptr;
    ASSERT_EQ(quickTime.QTCopyMovieMetaData(movie, &meta), qt::noErr);
    // Passing item 0 asks for the first item; each later call passes the previous item to get the
    // next, in file order.
    qt::QTMetaDataItem item = 0;
    ASSERT_EQ(
        quickTime.QTMetaDataGetNextItem(meta, 0, item, qt::fourCharCode("comn"), nullptr, 0, &item),
        qt::noErr);
    qt::OSType type = 0;
    uint32_t size = 0;
    ASSERT_EQ(
        quickTime.QTMetaDataGetItemPropertyInfo(meta, item, qt::fourCharCode("mdit"),
                                                qt::fourCharCode("key "), &type, &size, nullptr),
        qt::noErr);
    EXPECT_EQ(type, qt::kQTPropertyTypeCode);
    qt::OSType code = 0;
    ASSERT_EQ(quickTime.QTMetaDataGetItemProperty(meta, item, qt::fourCharCode("mdit"),
                                                  qt::fourCharCode("key "), 4, &code, nullptr),
              qt::noErr);
    // The code is the fixture's kCopy byte followed by "ART", exactly the atom type written above.
    EXPECT_EQ(code, qt::fourCharCode("\xA9"
                                     "ART"));

    ASSERT_EQ(
        quickTime.QTMetaDataGetNextItem(meta, 0, item, qt::fourCharCode("comn"), nullptr, 0, &item),
        qt::noErr);
    ASSERT_EQ(
        quickTime.QTMetaDataGetItemPropertyInfo(meta, item, qt::fourCharCode("mdit"),
                                                qt::fourCharCode("key "), &type, &size, nullptr),
        qt::noErr);
    // The freeform item's key is its name as a C string; "Mood" has 4 bytes, so the size counts no
    // terminating zero.
    EXPECT_EQ(type, qt::kQTPropertyTypeCString);
    EXPECT_EQ(size, 4u);
    // A 2-byte buffer is smaller than the 4 bytes the key needs, so the call fails instead of
    // truncating.
    char small[2];
    EXPECT_EQ(quickTime.QTMetaDataGetItemProperty(meta, item, qt::fourCharCode("mdit"),
                                                  qt::fourCharCode("key "), 2, small, nullptr),
              qt::paramErr);  // never written past the caller's buffer
    // After the second of the two items there are no more.
    EXPECT_EQ(
        quickTime.QTMetaDataGetNextItem(meta, 0, item, qt::fourCharCode("comn"), nullptr, 0, &item),
        qt::kQTMetaDataNoMoreItemsErr);
    quickTime.QTMetaDataRelease(meta);
    quickTime.DisposeMovie(movie);
}

}  // namespace
