// Audio extraction from MP4/M4A files: AAC and Apple Lossless decoded to
// 16-bit PCM, as ffmpeg writes them, whole, tagged and damaged; and the
// files of the other formats, which go through the same decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/quicktime/stand_in_quicktime.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/support/temp_home.h"

namespace {

std::u16string u16(const std::string& path) {
    return std::u16string(path.begin(), path.end());  // ASCII fixture paths
}

// Each test gets a fresh StandInQuickTime, initialised in SetUp and shut down in TearDown, and a
// TempHome for the files it writes. A failed ASSERT in SetUp skips the test body.
class Mp4Audio : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(quickTime.InitializeQTML(0), qt::noErr);
        ASSERT_EQ(quickTime.EnterMovies(), qt::noErr);
    }
    void TearDown() override { quickTime.TerminateQTML(); }

    qt::Movie open(const std::string& path) {
        EXPECT_FALSE(path.empty()) << "fixture not made";
        qt::Handle ref = nullptr;
        qt::OSType type = 0;
        // The path is turned into a data reference, and the reference is disposed right after the
        // movie is made from it. A failure is recorded but still returns, so callers check the
        // movie for null.
        EXPECT_EQ(quickTime.QTNewDataReferenceFromFullPathCFString(u16(path), 2, 0, &ref, &type),
                  qt::noErr);
        qt::Movie movie = nullptr;
        EXPECT_EQ(quickTime.NewMovieFromDataRef(&movie, 0, nullptr, ref, type), qt::noErr);
        quickTime.DisposeHandle(ref);
        return movie;
    }

    struct Extracted {
        double rate = 0;
        uint32_t channels = 0;
        std::vector<int16_t> samples;
        qt::OSErr error = qt::noErr;
    };

    // Extracts the whole movie the way the audio reader does.
    Extracted extract(qt::Movie movie) {
        Extracted out;
        qt::MovieAudioExtractionRef extraction = nullptr;
        out.error = quickTime.MovieAudioExtractionBegin(movie, 0, &extraction);
        // When Begin fails, only the error is returned: no samples, and End is not called.
        if (out.error != qt::noErr) return out;
        // The source format is read first to learn its rate and channels. Then the same rate and
        // channels are asked for as packed signed 16-bit samples.
        qt::AudioStreamBasicDescription asbd{};
        EXPECT_EQ(quickTime.MovieAudioExtractionGetProperty(
                      extraction, qt::kQTPropertyClass_MovieAudioExtraction_Audio,
                      qt::kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription,
                      sizeof asbd, &asbd, nullptr),
                  qt::noErr);
        out.rate = asbd.mSampleRate;
        out.channels = asbd.mChannelsPerFrame;
        asbd.mFormatFlags = qt::kAudioFormatFlagIsSignedInteger | qt::kAudioFormatFlagIsPacked;
        asbd.mBitsPerChannel = 16;
        // Two bytes per sample per channel, so stereo gives 4 bytes per frame.
        asbd.mBytesPerFrame = asbd.mBytesPerPacket = 2 * asbd.mChannelsPerFrame;
        EXPECT_EQ(quickTime.MovieAudioExtractionSetProperty(
                      extraction, qt::kQTPropertyClass_MovieAudioExtraction_Audio,
                      qt::kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription,
                      sizeof asbd, &asbd),
                  qt::noErr);
        // The buffer holds 4096 frames of all channels, interleaved.
        std::vector<int16_t> buffer(4096 * size_t(out.channels));
        uint32_t flags = 0;
        for (int guard = 0; guard < 100000 && !(flags & qt::kQTMovieAudioExtractionComplete);
             ++guard) {
            // The frame count is reset on each pass, because the fill call replaces it with the
            // number of frames it actually delivered.
            uint32_t frames = 4096;
            qt::AudioBufferList list{1,
                                     {{out.channels, uint32_t(buffer.size() * 2), buffer.data()}}};
            out.error =
                quickTime.MovieAudioExtractionFillBuffer(extraction, &frames, &list, &flags);
            // On an error the samples gathered so far are kept, the error is recorded, and End is
            // still called below.
            if (out.error != qt::noErr) break;
            // The reported bytes must match the frames delivered; 4096 stereo frames make 16384
            // bytes.
            EXPECT_EQ(list.mBuffers[0].mDataByteSize, frames * 2 * out.channels);
            out.samples.insert(out.samples.end(), buffer.begin(),
                               buffer.begin() + long(frames * out.channels));
        }
        EXPECT_EQ(quickTime.MovieAudioExtractionEnd(extraction), qt::noErr);
        return out;
    }

    kvtest::TempHome home;
    qt::StandInQuickTime quickTime;
};

// Normalised correlation of two signals over their common length.
double correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    // The result lies between -1 and 1 and ignores scale: a={1,2} and b={2,4} give ab=10, aa=5,
    // bb=20, so 10/sqrt(100)=1. Silence in either signal gives 0.
    const size_t n = std::min(a.size(), b.size());
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

TEST_F(Mp4Audio, AacDecodesToTheOriginalSound) {
    const gnsdktest::MusicShape shape{61, 4.0, 44100, 2};
    const std::vector<int16_t> original = gnsdktest::makeMusic(shape);
    for (const int kbps : {64, 192}) {
        SCOPED_TRACE(kbps);
        // The fixture is made with the same 61 and 4.0 as the shape, so it holds the same sound as
        // original.
        const std::string path = gnsdktest::musicFile(61, "aac", kbps, 0, 0, 4.0);
        qt::Movie movie = open(path);
        ASSERT_NE(movie, nullptr);
        const Extracted got = extract(movie);
        quickTime.DisposeMovie(movie);
        ASSERT_EQ(got.error, qt::noErr);
        EXPECT_EQ(got.rate, 44100.0);
        EXPECT_EQ(got.channels, 2u);
        // The encoder's priming is trimmed: the same length, give or take a frame of 1024.
        EXPECT_NEAR(double(got.samples.size()), double(original.size()), 2 * 1024 * 2);
        // The 0.95 threshold allows for AAC's lossy changes, but silent or misaligned output falls
        // well below it.
        EXPECT_GT(correlation(got.samples, original), 0.95);
    }
}

// FLAC files once went through another reader, which shifted negative
// samples left (a sanitizer report on ordinary files); every format now
// has the one decoder. Lossless files give back their samples exactly.
TEST_F(Mp4Audio, FlacAiffMp3AndOggFilesDecodeThroughTheSameDecoder) {
    const gnsdktest::MusicShape shape{63, 3.0, 44100, 2};
    const std::vector<int16_t> original = gnsdktest::makeMusic(shape);
    const std::string wav = gnsdktest::musicFile(63, "wav", 0, 0, 0, 3.0);
    ASSERT_FALSE(wav.empty());
    // Each entry gives the output file name, the ffmpeg arguments used to write it from the WAV,
    // and whether the samples must come back exactly. The AIFF entry passes no codec, so ffmpeg
    // chooses the format from the extension. The last entry writes FLAC under an .mp3 name.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        bool lossless;
    } formats[] = {
        {"song.flac", {"-codec:a", "flac"}, true},
        {"song.aiff", {}, true},
        {"song.wav", {"-codec:a", "pcm_s16le"}, true},
        {"song.mp3", {"-codec:a", "libmp3lame", "-b:a", "192k"}, false},
        {"song.ogg", {"-codec:a", "libvorbis", "-q:a", "6"}, false},
        {"named wrongly.mp3", {"-codec:a", "flac", "-f", "flac"}, true},  // found by content
    };
    for (const auto& format : formats) {
        SCOPED_TRACE(format.name);
        const std::string path = home.file(format.name);
        ASSERT_TRUE(gnsdktest::runFfmpeg(wav, format.arguments, path));
        qt::Movie movie = open(path);
        ASSERT_NE(movie, nullptr);
        const Extracted got = extract(movie);
        // A second extraction of the same movie opens the file again.
        const Extracted again = extract(movie);
        quickTime.DisposeMovie(movie);
        ASSERT_EQ(got.error, qt::noErr);
        EXPECT_EQ(got.rate, 44100.0);
        EXPECT_EQ(got.channels, 2u);
        // The two extractions of one movie must give identical samples.
        EXPECT_EQ(again.samples, got.samples);
        if (format.lossless) {
            EXPECT_EQ(got.samples, original);
        } else {
            // The tolerance is two 1152-frame MP3 frames of stereo samples: 2 × 1152 × 2 = 4608.
            EXPECT_NEAR(double(got.samples.size()), double(original.size()), 2 * 1152 * 2);
            EXPECT_GT(correlation(got.samples, original), 0.95);
        }
    }
}

TEST_F(Mp4Audio, AppleLosslessDecodesExactly) {
    const gnsdktest::MusicShape shape{62, 3.0, 44100, 2};
    const std::vector<int16_t> original = gnsdktest::makeMusic(shape);
    qt::Movie movie = open(gnsdktest::musicFile(62, "alac", 0, 0, 0, 3.0));
    ASSERT_NE(movie, nullptr);
    const Extracted got = extract(movie);
    quickTime.DisposeMovie(movie);
    ASSERT_EQ(got.error, qt::noErr);
    EXPECT_EQ(got.samples, original);
}

TEST_F(Mp4Audio, KeepsTheRateAndMixesMoreThanTwoChannelsToStereo) {
    struct Case {
        const char* name;
        gnsdktest::MusicShape shape;
        int kbps;
        uint32_t channels;
    };
    const Case cases[] = {
        {"mono-22050", {63, 2.0, 22050, 1}, 48, 1},
        {"surround-48000", {66, 2.0, 48000, 6}, 256, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = home.file(std::string(c.name) + ".wav");
        ASSERT_TRUE(gnsdktest::writeMusicWav(wav, c.shape));
        const std::string m4a = home.file(std::string(c.name) + ".m4a");
        ASSERT_TRUE(gnsdktest::encodeAac(wav, c.kbps, m4a));
        qt::Movie movie = open(m4a);
        ASSERT_NE(movie, nullptr);
        const Extracted got = extract(movie);
        quickTime.DisposeMovie(movie);
        ASSERT_EQ(got.error, qt::noErr);
        EXPECT_EQ(got.rate, double(c.shape.sampleRate));
        EXPECT_EQ(got.channels, c.channels);
        // For the mono case, 2.0 × 22050 = 44100 frames, which is 44100 samples. The tolerance is
        // 2048 frames per channel.
        const double frames = c.shape.seconds * c.shape.sampleRate;
        EXPECT_NEAR(double(got.samples.size()), frames * c.channels, 2048.0 * c.channels);
        int16_t loudest = 0;
        // The loudest absolute sample must exceed 1000, so silent output fails even when its
        // length is right.
        for (const int16_t s : got.samples)
            loudest = std::max<int16_t>(loudest, int16_t(std::abs(s)));
        EXPECT_GT(loudest, 1000) << "the mix carries the sound";
    }
}

// MP3 files joined into one (as some tools and downloads do): the stream
// changes its channels and rate part-way, and all of it is decoded at the
// first part's rate and channels.
TEST_F(Mp4Audio, JoinedMp3sThatChangeChannelsAndRateDecodeToTheirEnd) {
    // Parts of 1.5 s each: 44100 Hz stereo, then 44100 Hz mono, then 22050 Hz stereo.
    const gnsdktest::MusicShape parts[] = {
        {63, 1.5, 44100, 2}, {64, 1.5, 44100, 1}, {65, 1.5, 22050, 2}};
    std::string joined;
    double seconds = 0;
    for (size_t i = 0; i < std::size(parts); ++i) {
        const std::string wav = home.file("part" + std::to_string(i) + ".wav");
        const std::string mp3 = home.file("part" + std::to_string(i) + ".mp3");
        ASSERT_TRUE(gnsdktest::writeMusicWav(wav, parts[i]));
        ASSERT_TRUE(gnsdktest::runFfmpeg(wav, {"-codec:a", "libmp3lame", "-b:a", "128k"}, mp3));
        // The MP3 files are simply concatenated byte by byte, with nothing between them.
        joined += kvtest::readFile(mp3);
        seconds += parts[i].seconds;
    }
    const std::string path = home.file("joined.mp3");
    ASSERT_TRUE(kvtest::writeFile(path, joined));

    qt::Movie movie = open(path);
    ASSERT_NE(movie, nullptr);
    const Extracted got = extract(movie);
    quickTime.DisposeMovie(movie);
    ASSERT_EQ(got.error, qt::noErr);
    EXPECT_EQ(got.rate, 44100.0);
    EXPECT_EQ(got.channels, 2u);
    // The expected count is 4.5 s × 44100 × 2 = 396900 samples, which holds only if the 22050 Hz
    // part is brought to 44100. The tolerance is two 1152-frame stereo frames per part: 3 × 4608 =
    // 13824.
    EXPECT_NEAR(double(got.samples.size()), seconds * 44100 * 2, 3 * 2 * 1152 * 2);
    // The mono middle part is heard on both channels.
    const size_t middle = size_t(2.25 * 44100) * 2;
    ASSERT_LT(middle + 2000, got.samples.size());
    int16_t loudest = 0;
    // The 2000 samples span 1000 stereo frames.
    for (size_t i = middle; i < middle + 2000; ++i)
        loudest = std::max<int16_t>(loudest, int16_t(std::abs(got.samples[i])));
    EXPECT_GT(loudest, 1000);
}

TEST_F(Mp4Audio, TaggedFileGivesItsItemsAndItsAudio) {
    const std::string wav = gnsdktest::musicFile(64, "wav", 0, 0, 0, 2.0);
    const std::string m4a = home.file("tagged.m4a");
    ASSERT_TRUE(gnsdktest::runFfmpeg(wav,
                                     {"-codec:a", "aac", "-b:a", "96k", "-metadata",
                                      "title=Harbour", "-metadata", "artist=Mira Holm"},
                                     m4a));
    qt::Movie movie = open(m4a);
    ASSERT_NE(movie, nullptr);
    qt::QTMetaDataRef meta = nullptr;
    ASSERT_EQ(quickTime.QTCopyMovieMetaData(movie, &meta), qt::noErr);
    std::vector<std::string> values;
    qt::QTMetaDataItem item = qt::kQTMetaDataItemUninitialized;
    // Starting from the uninitialised item, each call writes the next item into item; the loop
    // ends at the first call that does not return noErr.
    while (quickTime.QTMetaDataGetNextItem(meta, qt::kQTMetaDataStorageFormatWildcard, item,
                                           qt::kQTMetaDataKeyFormatiTunesShortForm, nullptr, 0,
                                           &item) == qt::noErr) {
        uint32_t size = 0;
        // A first call with a null buffer learns the value's size, and a second call reads it.
        ASSERT_EQ(quickTime.QTMetaDataGetItemValue(meta, item, nullptr, 0, &size), qt::noErr);
        std::vector<uint8_t> value(size);
        if (size > 0) {
            ASSERT_EQ(quickTime.QTMetaDataGetItemValue(meta, item, value.data(), size, &size),
                      qt::noErr);
        }
        // Values are kept as raw bytes in a string, so the text values below can be found by plain
        // comparison.
        values.emplace_back(value.begin(), value.end());
    }
    quickTime.QTMetaDataRelease(meta);
    EXPECT_NE(std::find(values.begin(), values.end(), "Harbour"), values.end());
    EXPECT_NE(std::find(values.begin(), values.end(), "Mira Holm"), values.end());
    const Extracted got = extract(movie);
    EXPECT_EQ(got.error, qt::noErr);
    // Only a lower bound: the audio must still be there alongside the tags.
    EXPECT_GT(got.samples.size(), 80000u);
    // A second extraction starts again from the beginning.
    const Extracted again = extract(movie);
    EXPECT_EQ(again.samples, got.samples);
    quickTime.DisposeMovie(movie);
}

TEST_F(Mp4Audio, DamagedFilesNeverCrashAndNeverPretendToBeWhole) {
    const std::string wav = gnsdktest::musicFile(65, "wav", 0, 0, 0, 3.0);
    const std::string whole = home.file("whole.m4a");
    ASSERT_TRUE(gnsdktest::runFfmpeg(wav, {"-codec:a", "aac", "-movflags", "+faststart"}, whole));
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 4000u);
    struct Case {
        const char* name;
        std::string content;
    };
    std::string flipped = bytes;
    // 200 bytes from the middle of the file are bit-inverted; the file keeps its length.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 200; ++i)
        flipped[i] = char(~flipped[i]);
    const Case cases[] = {
        {"cut-in-the-audio", bytes.substr(0, bytes.size() / 2)},
        {"garbled-audio", flipped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = home.file(std::string(c.name) + ".m4a");
        ASSERT_TRUE(kvtest::writeFile(path, c.content));
        qt::Movie movie = open(path);
        ASSERT_NE(movie, nullptr);
        const Extracted got = extract(movie);
        quickTime.DisposeMovie(movie);
        // Either the audio that is there, or a failure; never more than a whole file.
        EXPECT_TRUE(got.error == qt::noErr || got.error == qt::invalidMovie) << got.error;
        // The upper bound is a whole file, 3 × 44100 × 2 = 264600 samples, plus 4096 of slack.
        EXPECT_LE(got.samples.size(), size_t(3 * 44100 * 2 + 4096));
    }
    // The sample table survives but the file ends before it: no audio, metadata only.
    const std::string noMoov = home.file("no-moov.m4a");
    std::string endless;
    // Without +faststart, ffmpeg writes the moov atom after the audio data, so the first half of
    // this file holds audio but no sample table.
    ASSERT_TRUE(gnsdktest::runFfmpeg(wav, {"-codec:a", "aac"}, home.file("moov-last.m4a")));
    std::ifstream last(home.file("moov-last.m4a"), std::ios::binary);
    endless.assign((std::istreambuf_iterator<char>(last)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(kvtest::writeFile(noMoov, endless.substr(0, endless.size() / 2)));
    qt::Movie movie = open(noMoov);
    ASSERT_NE(movie, nullptr);
    // The movie still opens, but extraction cannot begin and reports kQTPropertyNotSupportedErr.
    EXPECT_EQ(extract(movie).error, qt::kQTPropertyNotSupportedErr);
    quickTime.DisposeMovie(movie);
}

}  // namespace
