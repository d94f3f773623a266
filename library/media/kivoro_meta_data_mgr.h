#pragma once
// The metadata reader the program uses: dispatches by the file's extension,
// "mp3" to the ID3 reader and "aac", "mp4", "m4a" to the QuickTime metadata
// reader; any other extension is refused.
//
// Threads: runs on the caller's thread and keeps no state between calls; the
// extension lists are filled once by the constructor, and the QuickTime
// reader is set once at start-up (atomically). Owns nothing: both readers
// are borrowed and must outlive the manager.
//
// Failure: without a QuickTime reader, AAC/MP4 reads and writes answer as a
// reader that could not make its job does: false, no callback, the caller's
// aborted flag untouched.
#include <atomic>

#include "library/media/kivoro_meta_data.h"

class KivoroMetaDataMgr : public KivoroMetaData {
public:
    explicit KivoroMetaDataMgr(KivoroMetaData& id3Reader, KivoroMetaData* quickTimeReader = nullptr);

    bool ReadMetaData(const juce::String& path, Callback_ReadMetaData& callback, void* context,
                      bool* aborted) override;
    bool WriteMetaData(const juce::String& path, const juce::StringPairArray& values) override;

    void setQuickTimeReader(KivoroMetaData* reader) { quickTimeReader_.store(reader); }

    // True when path ends with "." + extension, compared without regard to case.
    static bool hasExtension(const juce::String& path, const juce::String& extension);
    // The part from the last dot when that dot follows the last path
    // separator, dot included; empty otherwise.
    static juce::String extensionOf(const juce::String& path);

private:
    enum class Route { id3, quickTime, none };
    Route routeFor(const juce::String& path) const;

    KivoroMetaData& id3Reader_;
    std::atomic<KivoroMetaData*> quickTimeReader_;
    juce::StringArray id3Extensions_;
    juce::StringArray quickTimeExtensions_;

    JUCE_DECLARE_NON_COPYABLE(KivoroMetaDataMgr)
};
