#pragma once
// Reads a file's tag values (pushing them to a callback) and writes a track
// record's values into the file's tags.
#include <juce_core/juce_core.h>

#include "library/media/reader_callbacks.h"

class KivoroMetaData {
public:
    virtual ~KivoroMetaData() = default;
    // Blocks until the read is over; results and *aborted as for
    // KivoroAudioData::ReadAudioData.
    virtual bool ReadMetaData(const juce::String& path, Callback_ReadMetaData& callback,
                              void* context, bool* aborted) = 0;
    // True when the file's tag was written.
    virtual bool WriteMetaData(const juce::String& path, const juce::StringPairArray& values) = 0;
};
