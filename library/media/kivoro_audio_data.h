#pragma once
// Reads a file's audio as 16-bit PCM and pushes it to a callback.
#include <juce_core/juce_core.h>

#include "library/media/reader_callbacks.h"

class KivoroAudioData {
public:
    virtual ~KivoroAudioData() = default;
    // Blocks until the read is over. True when the whole file was decoded, or
    // when a callback stopped the read and said it succeeded. *aborted (when
    // given) tells afterwards whether a callback stopped it.
    virtual bool ReadAudioData(const juce::String& path, Callback_ReadAudioData& callback,
                               void* context, bool* aborted) = 0;
};
