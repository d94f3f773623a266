// The readers against a toolkit that misbehaves: every call is recorded
// with its thread, and single calls can be made to fail or to answer
// oddly. Each test puts its own toolkit in place while no reader exists.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "library/quicktime/kivoro_qt_readers.h"
#include "platform/quicktime/stand_in_quicktime.h"
#include "tests/library/media/media_log.h"
#include "tests/library/quicktime/recording_callbacks.h"
#include "tests/platform/quicktime/mp4_fixture.h"
#include "tests/platform/quicktime/wav_fixture.h"
#include "tests/support/temp_home.h"

using namespace qttest;

namespace {

class OddQuickTime : public qt::StandInQuickTime {
public:
    // normal passes fills through; lastFramesWithCompletion adds the completion flag to any fill
    // that returns fewer frames than asked; nothingForever answers every fill with zero frames and
    // no flag, so the extraction never reports its end.
    enum class Fill { normal, lastFramesWithCompletion, nothingForever };
    Fill fill = Fill::normal;
    bool zeroChannels = false;
    // -1 turns the failure off; with n of 0 or more, any metadata step whose current item is n or
    // higher answers paramErr instead of moving on.
    int failWalkAfterItems = -1;

    std::set<std::thread::id> threads() {
        std::lock_guard<std::mutex> hold(lock_);
        return threads_;
    }
    // Until TerminateQTML has run the stored id is the default one, so this is false before
    // shutdown.
    bool terminatedOn(std::thread::id thread) {
        std::lock_guard<std::mutex> hold(lock_);
        return terminateThread_ == thread;
    }

    qt::OSErr InitializeQTML(int32_t flags) override {
        note();
        return StandInQuickTime::InitializeQTML(flags);
    }
    void TerminateQTML() override {
        note();
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Kept apart from the thread set so a test can tell that shutdown itself, not only
            // some earlier call, ran on a given thread.
            terminateThread_ = std::this_thread::get_id();
        }
        StandInQuickTime::TerminateQTML();
    }
    qt::OSErr NewMovieFromDataRef(qt::Movie* movie, int16_t flags, int16_t* id, qt::Handle ref,
                                  qt::OSType type) override {
        note();
        return StandInQuickTime::NewMovieFromDataRef(movie, flags, id, ref, type);
    }
    qt::OSErr MovieAudioExtractionGetProperty(qt::MovieAudioExtractionRef extraction,
                                              qt::OSType propClass, qt::OSType propId,
                                              uint32_t size, void* value, uint32_t* used) override {
        note();
        const qt::OSErr err = StandInQuickTime::MovieAudioExtractionGetProperty(
            extraction, propClass, propId, size, value, used);
        // The base answer is filled in first and its channel count then overwritten, for every
        // property read while the switch is on.
        if (zeroChannels)
            static_cast<qt::AudioStreamBasicDescription*>(value)->mChannelsPerFrame = 0;
        return err;
    }
    qt::OSErr MovieAudioExtractionFillBuffer(qt::MovieAudioExtractionRef extraction,
                                             uint32_t* numFrames, qt::AudioBufferList* buffers,
                                             uint32_t* flags) override {
        note();
        if (fill == Fill::nothingForever) {
            *numFrames = 0;
            *flags = 0;
            return qt::noErr;
        }
        // Saved because the base call overwrites numFrames with the frames it produced; a fill
        // shorter than asked is treated as the last one.
        const uint32_t wanted = *numFrames;
        const qt::OSErr err =
            StandInQuickTime::MovieAudioExtractionFillBuffer(extraction, numFrames, buffers, flags);
        if (fill == Fill::lastFramesWithCompletion && *numFrames < wanted)
            *flags |= qt::kQTMovieAudioExtractionComplete;
        return err;
    }
    qt::OSErr QTMetaDataGetNextItem(qt::QTMetaDataRef meta, qt::OSType format,
                                    qt::QTMetaDataItem current, qt::OSType keyFormat,
                                    const uint8_t* key, uint32_t keySize,
                                    qt::QTMetaDataItem* next) override {
        note();
        if (failWalkAfterItems >= 0 && current >= qt::QTMetaDataItem(failWalkAfterItems))
            return qt::paramErr;
        return StandInQuickTime::QTMetaDataGetNextItem(meta, format, current, keyFormat, key,
                                                       keySize, next);
    }

private:
    // Called first in every override, so the set holds each thread that made any toolkit call.
    void note() {
        std::lock_guard<std::mutex> hold(lock_);
        threads_.insert(std::this_thread::get_id());
    }
    std::mutex lock_;
    std::set<std::thread::id> threads_;
    std::thread::id terminateThread_;
};

// Installs the toolkit in the constructor, before the test body can make a reader, and removes it
// in the destructor, after every reader local to the test body is gone.
class Faults : public ::testing::Test {
protected:
    Faults() { qt::setQuickTimeForTesting(&quickTime); }
    ~Faults() override { qt::setQuickTimeForTesting(nullptr); }

    kvtest::TempHome home;
    mediatest::MediaLog log{home};
    OddQuickTime quickTime;  // outlives the readers each test makes
};

// 100 frames take one fill; leaving the block destroys the only reader, which shuts the toolkit
// down. A set of exactly one thread, equal to the callback thread and not the test's thread, shows
// that every call, TerminateQTML included, ran on that one thread.
TEST_F(Faults, EveryCallRunsOnTheOnePoolThreadEvenShutdown) {
    const std::string path = home.file("a.wav");
    ASSERT_TRUE(writeWav(path, 44100, 2, 100));
    std::thread::id callbackThread;
    {
        CKivoroQTAudio reader;
        RecordingAudio callback;
        EXPECT_TRUE(reader.ReadAudioData(path, callback, nullptr, nullptr));
        callbackThread = callback.threads.front();
    }  // the last user goes: QuickTime is shut down
    const std::set<std::thread::id> threads = quickTime.threads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(*threads.begin(), callbackThread);
    EXPECT_NE(callbackThread, std::this_thread::get_id());
    EXPECT_TRUE(quickTime.terminatedOn(callbackThread));
}

TEST_F(Faults, FramesThatComeWithTheCompletionFlagAreDelivered) {
    quickTime.fill = OddQuickTime::Fill::lastFramesWithCompletion;
    const std::string path = home.file("b.wav");
    ASSERT_TRUE(writeWav(path, 44100, 2, 40000));
    CKivoroQTAudio reader;
    RecordingAudio callback;
    EXPECT_TRUE(reader.ReadAudioData(path, callback, nullptr, nullptr));
    // 40000 stereo 16-bit frames are 160000 bytes at 4 bytes a frame: the first fill gives 131072
    // bytes (32768 frames), the second the remaining 7232 frames (28928 bytes) together with the
    // completion flag, and those last frames must still reach the callback before "ended".
    EXPECT_EQ(callback.blocks, (std::vector<int>{131072, 7232 * 4}));
    EXPECT_EQ(callback.calls.back(), "ended");
}

// One reader serves both cases, so a failed read leaves it usable. With no frames and no end the
// format still goes out and the read fails but still sends "ended"; with zero channels only
// "ended" arrives, so the format is refused before it is announced.
TEST_F(Faults, OddExtractionsFailButStillEnd) {
    const std::string path = home.file("c.wav");
    ASSERT_TRUE(writeWav(path, 44100, 2, 100));
    CKivoroQTAudio reader;
    {
        SCOPED_TRACE("no frames and no end");
        quickTime.fill = OddQuickTime::Fill::nothingForever;
        RecordingAudio callback;
        EXPECT_FALSE(reader.ReadAudioData(path, callback, nullptr, nullptr));
        EXPECT_EQ(callback.calls, (std::vector<std::string>{"format 44100 16 2", "ended"}));
    }
    {
        SCOPED_TRACE("no channels");
        quickTime.fill = OddQuickTime::Fill::normal;
        quickTime.zeroChannels = true;
        RecordingAudio callback;
        EXPECT_FALSE(reader.ReadAudioData(path, callback, nullptr, nullptr));
        EXPECT_EQ(callback.calls, (std::vector<std::string>{"ended"}));
    }
}

// With the threshold at 1 only the first item is delivered: the album already sent stays sent, the
// title never arrives, aborted stays false because no callback asked to stop, and the failure is
// logged at level 3 with its error code.
TEST_F(Faults, BrokenMetadataWalkKeepsItsItemsButFails) {
    quickTime.failWalkAfterItems = 1;
    const Bytes file = m4aWithItems(cat({
        atom(kCopy + "alb", data(1, bytes("Album"))),
        atom(kCopy + "nam", data(1, bytes("Title"))),
    }));
    const std::string path = home.file("d.m4a");
    ASSERT_TRUE(kvtest::writeFile(path, std::string(file.begin(), file.end())));
    CKivoroQTMeta reader;
    RecordingMeta callback;
    bool aborted = true;
    EXPECT_FALSE(reader.ReadMetaData(path, callback, nullptr, &aborted));
    EXPECT_FALSE(aborted);
    EXPECT_EQ(callback.calls, (std::vector<std::string>{"AlbumTitle=Album"}));
    EXPECT_TRUE(
        log.has(3, "CQuickTimeJob_ReadMetaData::runJob: can't iterate through metadata -50"));
}

}  // namespace
