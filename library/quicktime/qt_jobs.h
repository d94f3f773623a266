#pragma once
// The read and write jobs of the QuickTime readers. Each runs once on the
// QuickTime thread (see kivoro_quicktime.h) and pushes what it finds into
// the caller's callback, which is borrowed and outlives the job because the
// caller waits in CompleteJob.
#include "library/media/reader_callbacks.h"
#include "library/quicktime/kivoro_quicktime.h"
#include "platform/quicktime/quicktime_api.h"

class CQuickTimeJob_ReadAudioData : public KivoroThreadPoolJob {
public:
    CQuickTimeJob_ReadAudioData(const juce::String& file, Callback_ReadAudioData& callback,
                                void* context)
        : KivoroThreadPoolJob("CQuickTimeJob_ReadAudioData", context),
          file_(file),
          callback_(callback) {}
    JobStatus runJob() override;

    // Bytes of the one audio buffer that every extraction fills.
    static constexpr uint32_t kBufferBytes = 131072;

private:
    bool _extractAudio(qt::Movie movie);
    bool fillAndDeliver(qt::MovieAudioExtractionRef extraction, uint32_t channels,
                        uint32_t bytesPerFrame);

    const juce::String file_;
    Callback_ReadAudioData& callback_;
};

class CQuickTimeJob_ReadMetaData : public KivoroThreadPoolJob {
public:
    CQuickTimeJob_ReadMetaData(const juce::String& file, Callback_ReadMetaData& callback,
                               void* context)
        : KivoroThreadPoolJob("CQuickTimeJob_ReadMetaData", context),
          file_(file),
          callback_(callback) {}
    JobStatus runJob() override;

private:
    const juce::String file_;
    Callback_ReadMetaData& callback_;
};

// Writes nothing: MP4 tags are not written by this program; its result stays false.
class CQuickTimeJob_WriteMetaData : public KivoroThreadPoolJob {
public:
    CQuickTimeJob_WriteMetaData(const juce::String& file, const juce::StringPairArray& values)
        : KivoroThreadPoolJob("CQuickTimeJob_WriteMetaData", nullptr),
          file_(file),
          values_(values) {}
    JobStatus runJob() override { return jobHasFinished; }

private:
    const juce::String file_;
    const juce::StringPairArray& values_;
};
