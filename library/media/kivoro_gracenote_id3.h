#pragma once
// The metadata reader for MP3 files: reads the file's ID3v2 tag and pushes
// the values the identification engine uses as hints, keyed as track
// records are keyed; and writes a track record's values into the tag.
//
// Texts reach the callback one character per byte of their UTF-8 form
// (library/media/byte_text.h); numbers as decimal text.
//
// Threads: both operations run on the caller's thread without a lock and
// keep nothing between calls; reads of different files may run at once.
// Every call opens, uses and releases its own file, configuration and tag.
#include "library/media/kivoro_meta_data.h"

class CKivoroGracenoteID3 : public KivoroMetaData {
public:
    CKivoroGracenoteID3() = default;

    bool ReadMetaData(const juce::String& path, Callback_ReadMetaData& callback, void* context,
                      bool* aborted) override;
    bool WriteMetaData(const juce::String& path, const juce::StringPairArray& values) override;

private:
    JUCE_DECLARE_NON_COPYABLE(CKivoroGracenoteID3)
};
