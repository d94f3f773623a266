// The QuickTime audio reader: PCM format and block order through the
// callbacks, stop requests, the pool thread, and failures.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "library/quicktime/kivoro_qt_readers.h"
#include "platform/quicktime/stand_in_quicktime.h"
#include "tests/library/media/media_log.h"
#include "tests/library/quicktime/recording_callbacks.h"
#include "tests/platform/quicktime/wav_fixture.h"
#include "tests/support/temp_home.h"

using namespace qttest;

namespace {

// Only its address matters: it is passed as the context and compared against every callback's
// context.
int kContext = 0;

// Declares log after home because it is built from it; members are initialised in declaration
// order.
class AudioReader : public ::testing::Test {
protected:
    std::string wav(const std::string& name, double rate, int channels, int frames) {
        const std::string path = home.file(name);
        // EXPECT rather than ASSERT, so the helper can still return the path from a non-void
        // function.
        EXPECT_TRUE(writeWav(path, rate, channels, frames));
        return path;
    }
    kvtest::TempHome home;
    mediatest::MediaLog log{home};
};

TEST_F(AudioReader, StereoWavArrivesInFullBuffersThenEnds) {
    const std::string path = wav("stereo.wav", 44100, 2, 70000);
    CKivoroQTAudio reader;
    RecordingAudio callback;
    // Starts true so the test proves the read clears it when no stop was requested.
    bool aborted = true;
    EXPECT_TRUE(reader.ReadAudioData(path, callback, &kContext, &aborted));
    EXPECT_FALSE(aborted);
    ASSERT_EQ(callback.calls.front(), "format 44100 16 2");
    EXPECT_EQ(callback.calls.back(), "ended");
    // Five calls: the format, three blocks and the end.
    EXPECT_EQ(callback.calls.size(), 5u);
    // 32768 frames of 4 bytes fill a buffer; 70000 - 65536 frames are left.
    EXPECT_EQ(callback.blocks, (std::vector<int>{131072, 131072, 4464 * 4}));
    ASSERT_EQ(callback.pcm.size(), 140000u);
    for (int frame = 0; frame < 70000; ++frame) {
        // Samples are interleaved, channel 0 then channel 1, which is why the buffer holds 2 ×
        // 70000 = 140000 samples.
        ASSERT_EQ(callback.pcm[size_t(2 * frame)], sampleAt(frame, 0)) << frame;
        ASSERT_EQ(callback.pcm[size_t(2 * frame + 1)], sampleAt(frame, 1)) << frame;
    }
    for (void* context : callback.contexts) EXPECT_EQ(context, &kContext);
    // Every callback ran on the QuickTime thread, not on the asking one.
    for (const auto& thread : callback.threads) {
        EXPECT_NE(thread, std::this_thread::get_id());
        EXPECT_EQ(thread, callback.threads.front());
    }
    EXPECT_TRUE(
        log.has(7, "CKivoroQTAudio::StartReadAudioData: ReadAudioData job(" + path + ") created"));
    EXPECT_TRUE(
        log.has(7, "CQuickTimeJob_ReadAudioData::_extractAudio: audio extraction complete"));
}

TEST_F(AudioReader, MonoBuffersHoldTwiceTheFrames) {
    CKivoroQTAudio reader;
    RecordingAudio callback;
    EXPECT_TRUE(reader.ReadAudioData(wav("mono.wav", 8000, 1, 65537), callback, nullptr, nullptr));
    EXPECT_EQ(callback.calls.front(), "format 8000 16 1");
    // Each 16-bit mono frame is 2 bytes, so 131072 bytes hold 65536 frames and the 65537th arrives
    // alone as a 2-byte block.
    EXPECT_EQ(callback.blocks, (std::vector<int>{131072, 2}));
}

// In these cases stop names the callback call that asks to stop (0 is the format, then each block,
// then the end) and the success flag it gives; result is what ReadAudioData must return.
struct StopCase {
    const char* name;
    StopAt stop;
    bool result;
    std::vector<std::string> calls;
};

TEST_F(AudioReader, StopRequestsEndTheReadWithTheCallbacksSuccess) {
    // With 40000 frames there are two blocks, 32768 frames and then 7232, so call 3 in the last
    // case is the end.
    const std::string path = wav("stop.wav", 44100, 2, 40000);
    const StopCase cases[] = {
        {"format-stops-with-success", {0, true}, true, {"format 44100 16 2", "ended"}},
        {"format-stops-without-success", {0, false}, false, {"format 44100 16 2", "ended"}},
        {"first-block-stops", {1, true}, true, {"format 44100 16 2", "audio", "ended"}},
        {"ended-stops-without-success",
         {3, false},
         false,
         {"format 44100 16 2", "audio", "audio", "ended"}},
    };
    CKivoroQTAudio reader;
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingAudio callback;
        callback.stop = c.stop;
        bool aborted = false;
        // The read returns the callback's success flag, and aborted is set in every case. Even a
        // stop at the format still delivers "ended".
        EXPECT_EQ(reader.ReadAudioData(path, callback, nullptr, &aborted), c.result);
        EXPECT_TRUE(aborted);
        EXPECT_EQ(callback.calls, c.calls);
    }
    // Each log line comes from a different case: a stop at the format logs at level 5, a stop at a
    // block or at the end at level 7.
    EXPECT_TRUE(log.has(5, "ReceivePCMFormat callback asked us to abort (success: yes)"));
    EXPECT_TRUE(log.has(7, "ReceivePCMAudio callback asked us to abort (success: yes)"));
    EXPECT_TRUE(log.has(7, "ReceivePCMEnded callback asked us to abort (success: no)"));
}

TEST_F(AudioReader, UnopenableFileCallsNothingAndFails) {
    CKivoroQTAudio reader;
    RecordingAudio callback;
    bool aborted = true;
    EXPECT_FALSE(reader.ReadAudioData(home.file("missing.wav"), callback, nullptr, &aborted));
    // A file that cannot be opened is a failure, not a stop, so aborted stays false and not even
    // "ended" is called.
    EXPECT_FALSE(aborted);
    EXPECT_TRUE(callback.calls.empty());
    EXPECT_TRUE(log.has(3, "NewMovieFromDataRef(" + home.file("missing.wav") + ") failed (-43)"));
}

TEST_F(AudioReader, FileWithoutDecodableAudioStillEnds) {
    // An MP4 file opens for its metadata, but the stand-in decodes no AAC.
    const std::string path = home.file("song.m4a");
    ASSERT_TRUE(kvtest::writeFile(path, std::string("\0\0\0\x0c"
                                                    "ftypM4A ",
                                                    12)));
    CKivoroQTAudio reader;
    RecordingAudio callback;
    EXPECT_FALSE(reader.ReadAudioData(path, callback, nullptr, nullptr));
    // Unlike an unopenable file, this file opened, so "ended" still arrives while the read reports
    // failure.
    EXPECT_EQ(callback.calls, (std::vector<std::string>{"ended"}));
    EXPECT_TRUE(log.has(3, "MovieAudioExtractionBegin failed (-2195)"));
}

TEST_F(AudioReader, FailedInitialisationDeliversNothingAndIsRetried) {
    qt::StandInQuickTime quickTime;
    // Only the next initialisation fails; the one after it succeeds.
    quickTime.failNextInitialize(1);
    qt::setQuickTimeForTesting(&quickTime);
    const std::string path = wav("retry.wav", 44100, 1, 10);
    {
        CKivoroQTAudio reader;
        RecordingAudio callback;
        EXPECT_FALSE(reader.ReadAudioData(path, callback, nullptr, nullptr));
        EXPECT_TRUE(callback.calls.empty());
        EXPECT_TRUE(log.has(3, "CQuickTimeJob_Initialize::runJob: InitializeQTML failed"));
        // The same reader succeeds on the second attempt, so a failed initialisation is tried
        // again rather than kept. Ten mono frames give format, one block and "ended".
        EXPECT_TRUE(reader.ReadAudioData(path, callback, nullptr, nullptr));
        EXPECT_EQ(callback.calls.size(), 3u);
    }
    qt::setQuickTimeForTesting(nullptr);
}

TEST_F(AudioReader, ConcurrentReadsRunOneAfterAnother) {
    // 100000 frames = three full buffers of 32768 plus 1696 frames, so each read delivers four
    // blocks.
    const std::string path = wav("shared.wav", 44100, 2, 100000);
    CKivoroQTAudio reader;
    std::mutex lock;
    std::vector<int> order;  // which read each callback call belonged to

    class Tagged : public RecordingAudio {
    public:
        Tagged(int id, std::mutex& lock, std::vector<int>& order)
            : id_(id), lock_(lock), order_(order) {}
        void ReceivePCMAudio(void* c, const void* d, int n, bool& a, bool& s) override {
            {
                std::lock_guard<std::mutex> hold(lock_);
                // The shared order is only touched under the lock, because the four reads run on
                // different threads.
                order_.push_back(id_);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // invites overlap
            RecordingAudio::ReceivePCMAudio(c, d, n, a, s);
        }

    private:
        int id_;
        std::mutex& lock_;
        std::vector<int>& order_;
    };

    // Each thread writes only its own element; join() makes the writes visible before they are
    // read.
    std::atomic<bool> ok[4];
    std::vector<std::thread> threads;
    for (int id = 0; id < 4; ++id) {
        threads.emplace_back([&, id] {
            Tagged callback(id, lock, order);
            ok[id] = reader.ReadAudioData(path, callback, nullptr, nullptr);
        });
    }
    for (auto& thread : threads) thread.join();
    for (auto& each : ok) EXPECT_TRUE(each.load());
    // Four blocks per read, never interleaved with another read's.
    ASSERT_EQ(order.size(), 16u);
    // Checks that each group of four shares one id, so the blocks of one read are contiguous; the
    // order of the reads among themselves is not checked.
    for (size_t i = 0; i < order.size(); i += 4)
        for (size_t j = i; j < i + 4; ++j) EXPECT_EQ(order[j], order[i]) << j;
}

}  // namespace
