#pragma once
// The QuickTime readers: audio of any file as 16-bit PCM, and the metadata
// items of AAC/MP4 files. Each read starts a job on the QuickTime thread and
// waits for it (kivoro_quicktime.h); the callbacks run there meanwhile.
//
// Each reader object counts as one QuickTime user for its whole life; the
// last one to go shuts QuickTime down. Start... answer the started job, or
// nullptr (logged) when none could be started; the caller finishes it with
// CKivoroQuickTime::CompleteJob, which deletes it.
#include "library/media/kivoro_audio_data.h"
#include "library/media/kivoro_meta_data.h"
#include "library/quicktime/kivoro_quicktime.h"

class CKivoroQTAudio : public KivoroAudioData {
public:
    bool ReadAudioData(const juce::String& path, Callback_ReadAudioData& callback, void* context,
                       bool* aborted) override;
    static KivoroThreadPoolJob* StartReadAudioData(const juce::String& path,
                                                   Callback_ReadAudioData& callback, void* context);

private:
    CKivoroQuickTime user_;
};

class CKivoroQTMeta : public KivoroMetaData {
public:
    bool ReadMetaData(const juce::String& path, Callback_ReadMetaData& callback, void* context,
                      bool* aborted) override;
    // Writes nothing and answers false.
    bool WriteMetaData(const juce::String& path, const juce::StringPairArray& values) override;
    static KivoroThreadPoolJob* StartReadMetaData(const juce::String& path,
                                                  Callback_ReadMetaData& callback, void* context);
    static KivoroThreadPoolJob* StartWriteMetaData(const juce::String& path,
                                                   const juce::StringPairArray& values);

private:
    CKivoroQuickTime user_;
};

namespace kv::quicktime {

// Builds the process-wide QuickTime readers (once) and hands them to the
// media reader managers. Call at start-up; the readers live until exit.
void installReaders();

}  // namespace kv::quicktime
