#pragma once
// The audio reader the program uses: every file, whatever its extension, is
// decoded by the QuickTime audio reader.
//
// Threads: runs on the caller's thread and keeps no state between calls; the
// QuickTime reader is set once at start-up (atomically, so a late set is
// still safe). Owns nothing: the QuickTime reader is borrowed.
//
// Failure: without a QuickTime reader every read answers as a reader that
// could not make its job does: false, no callback, the caller's aborted flag
// untouched.
#include <atomic>

#include "library/media/kivoro_audio_data.h"

class KivoroAudioDataMgr : public KivoroAudioData {
public:
    explicit KivoroAudioDataMgr(KivoroAudioData* quickTimeReader = nullptr);

    bool ReadAudioData(const juce::String& path, Callback_ReadAudioData& callback, void* context,
                       bool* aborted) override;

    void setQuickTimeReader(KivoroAudioData* reader) { quickTimeReader_.store(reader); }

private:
    std::atomic<KivoroAudioData*> quickTimeReader_;

    JUCE_DECLARE_NON_COPYABLE(KivoroAudioDataMgr)
};
