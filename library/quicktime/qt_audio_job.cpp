/*
 * Reads a movie's audio on the QuickTime thread. It opens the movie, asks QuickTime's audio
 * extraction for the stream format, switches the output to packed signed 16-bit PCM with the
 * movie's own channel count and rate, and hands the format, the audio blocks and an end notice to
 * the caller's callback. Audio passes through one file-level 131072-byte buffer shared by all
 * jobs, which relies on jobs running one at a time on the single pool thread. Any callback can ask
 * to abort; that sets the job's aborted flag and makes the callback's success the result.
 */
#include <cstring>

#include "library/quicktime/qt_jobs.h"
#include "library/quicktime/qt_movie.h"
#include "utl/log/syslog.h"

namespace {

const char* yesNo(bool value) {
    return value ? "yes" : "no";
}

// The one audio buffer; only the QuickTime thread touches it.
alignas(8) uint8_t gAudioBuffer[CQuickTimeJob_ReadAudioData::kBufferBytes];
// Set up lazily on the first fill; its single buffer always points at gAudioBuffer.
qt::AudioBufferList gBufferList;
bool gBufferListReady = false;

// With 64 channels a 16-bit frame is 128 bytes, so the buffer still holds 1024 frames.
constexpr uint32_t kMaxChannels = 64;

}  // namespace

juce::ThreadPoolJob::JobStatus CQuickTimeJob_ReadAudioData::runJob() {
    OpenedMovie movie(file_, "CQuickTimeJob_ReadAudioData::runJob");
    // No movie means the result stays false and no callback is called.
    if (movie.get() == nullptr) return jobHasFinished;
    qt::quickTime().SetMovieActive(movie.get(), true);
    // The result becomes true only when extraction finished and no callback aborted. After an
    // abort, the callback's success has already been stored and is left as it is.
    if (_extractAudio(movie.get()) && !aborted()) SetResult(true);
    return jobHasFinished;
}

bool CQuickTimeJob_ReadAudioData::_extractAudio(qt::Movie movie) {
    static const char* const kName = "CQuickTimeJob_ReadAudioData::_extractAudio";
    qt::QuickTime& quickTime = qt::quickTime();
    bool succeeded = false;
    qt::MovieAudioExtractionRef extraction = nullptr;
    qt::AudioStreamBasicDescription asbd{};
    if (const qt::OSErr err = quickTime.MovieAudioExtractionBegin(movie, 0, &extraction)) {
        utl::syslog(utl::kLogErr, "%s: MovieAudioExtractionBegin failed (%d)", kName, int(err));
        // Reset so MovieAudioExtractionEnd is not called for an extraction that never began.
        extraction = nullptr;
    } else if (const qt::OSErr err = quickTime.MovieAudioExtractionGetProperty(
                   extraction, qt::kQTPropertyClass_MovieAudioExtraction_Audio,
                   qt::kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription,
                   sizeof asbd, &asbd, nullptr)) {
        utl::syslog(utl::kLogErr, "%s: MovieAudioExtractionGetProperty failed (%d)", kName,
                    int(err));
    } else if (asbd.mChannelsPerFrame < 1 || asbd.mChannelsPerFrame > kMaxChannels ||
               !(asbd.mSampleRate >= 1.0 && asbd.mSampleRate < 2147483648.0)) {
        // No frame size to fill buffers with, or a rate no integer can carry.
        utl::syslog(utl::kLogErr, "%s: unusable audio format (%u channels, rate %f)", kName,
                    unsigned(asbd.mChannelsPerFrame), asbd.mSampleRate);
    } else {
        // Only the sample format is replaced; mSampleRate and mChannelsPerFrame keep the movie's
        // values. At 2 bytes per channel, stereo gives 4 bytes per frame and per packet.
        const uint32_t channels = asbd.mChannelsPerFrame;
        asbd.mFormatID = qt::kAudioFormatLinearPCM;
        asbd.mFormatFlags = qt::kAudioFormatFlagIsSignedInteger | qt::kAudioFormatFlagIsPacked;
        asbd.mBitsPerChannel = 16;
        asbd.mBytesPerFrame = 2 * channels;
        asbd.mBytesPerPacket = 2 * channels;
        if (const qt::OSErr err = quickTime.MovieAudioExtractionSetProperty(
                extraction, qt::kQTPropertyClass_MovieAudioExtraction_Audio,
                qt::kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription, sizeof asbd,
                &asbd)) {
            utl::syslog(utl::kLogErr, "%s: MovieAudioExtractionSetProperty failed (%d)", kName,
                        int(err));
        } else {
            bool abort = false;
            bool success = false;
            // The range check above keeps the rate within int; 44100.0 becomes 44100.
            callback_.ReceivePCMFormat(context(), int(asbd.mSampleRate), 16, int(channels), abort,
                                       success);
            if (abort) {
                utl::syslog(utl::kLogNotice,
                            "%s: ReceivePCMFormat callback asked us to abort (success: %s)", kName,
                            yesNo(success));
                SetAborted(true);
                SetResult(success);
                // Returning true with aborted set makes runJob keep the callback's success as the
                // result.
                succeeded = true;
            } else {
                succeeded = fillAndDeliver(extraction, channels, asbd.mBytesPerFrame);
            }
        }
    }

    // Reached on every path, including failed begin or format steps, so the callback always gets
    // ReceivePCMEnded once.
    bool abort = false;
    bool success = false;
    callback_.ReceivePCMEnded(context(), abort, success);
    if (abort) {
        utl::syslog(utl::kLogDebug, "%s: ReceivePCMEnded callback asked us to abort (success: %s)",
                    kName, yesNo(success));
        SetAborted(true);
        SetResult(success);
    }
    // Ended only after the end callback, and only when the extraction began.
    if (extraction != nullptr) quickTime.MovieAudioExtractionEnd(extraction);
    return succeeded;
}

bool CQuickTimeJob_ReadAudioData::fillAndDeliver(qt::MovieAudioExtractionRef extraction,
                                                 uint32_t channels, uint32_t bytesPerFrame) {
    static const char* const kName = "CQuickTimeJob_ReadAudioData::_extractAudio";
    // The buffer list is shared by every job, so it is filled in only once.
    if (!gBufferListReady) {
        gBufferList.mNumberBuffers = 1;
        gBufferList.mBuffers[0].mData = gAudioBuffer;
        gBufferListReady = true;
    }
    // Whole frames only: for stereo, 131072 / 4 gives 32768 frames per fill.
    const uint32_t framesWanted = kBufferBytes / bytesPerFrame;
    for (;;) {
        // Restored on each pass, so every call offers the full buffer whatever the previous call
        // left in these fields.
        gBufferList.mBuffers[0].mNumberChannels = channels;
        gBufferList.mBuffers[0].mDataByteSize = kBufferBytes;
        uint32_t frames = framesWanted;
        uint32_t flags = 0;
        if (const qt::OSErr err = qt::quickTime().MovieAudioExtractionFillBuffer(
                extraction, &frames, &gBufferList, &flags)) {
            utl::syslog(utl::kLogErr, "%s: MovieAudioExtractionFillBuffer failed (%d)", kName,
                        int(err));
            return false;
        }
        // More frames than asked for would not fit the buffer, so the read fails.
        if (frames > framesWanted) {
            utl::syslog(utl::kLogErr, "%s: MovieAudioExtractionFillBuffer returned %u frames",
                        kName, unsigned(frames));
            return false;
        }
        // Frames that come with the completion flag are audio too.
        if (frames > 0) {
            bool abort = false;
            bool success = false;
            // The byte count is frames times frame size; 32768 stereo frames give 131072 bytes.
            callback_.ReceivePCMAudio(context(), gAudioBuffer, int(frames * bytesPerFrame), abort,
                                      success);
            if (abort) {
                utl::syslog(utl::kLogDebug,
                            "%s: ReceivePCMAudio callback asked us to abort (success: %s)", kName,
                            yesNo(success));
                SetAborted(true);
                SetResult(success);
                // True with aborted set; the caller stops without treating this as a failure.
                return true;
            }
        }
        if (flags & qt::kQTMovieAudioExtractionComplete) {
            utl::syslog(utl::kLogDebug, "%s: audio extraction complete", kName);
            return true;
        }
        if (frames == 0) {
            // Neither audio nor an end: asking again would never finish.
            utl::syslog(utl::kLogErr, "%s: MovieAudioExtractionFillBuffer returned no audio",
                        kName);
            return false;
        }
    }
}
