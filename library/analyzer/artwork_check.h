#pragma once
// Which of a list of files carry cover art in the player, asked track by
// track. Used by the analyzer's double check and the album-art re-check.
//
// Each file still on disk is placed by its library position (the track
// index, confirmed through the player) and read there; the files that could
// not be placed or read are looked for in one walk of the whole library.
// Runs on the caller's thread with the caller's iterator; `shouldStop` is
// asked before every step. Log lines name `fn`.
#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

class CKivoroPlayerIterator;

struct ArtworkCheck {
    std::function<bool()> shouldStop;
    // The file's 1-based library position; -1 when it has none.
    std::function<int(const juce::String& path)> trackOrder;
    // The file is no longer on disk.
    std::function<void(const juce::String& path)> missingFile;
    // The player has art for the file (called once per file at most).
    std::function<void(const juce::String& path)> artworkFound;
};

void checkArtworkByPosition(CKivoroPlayerIterator& iterator, const std::vector<juce::String>& paths,
                            const ArtworkCheck& check, const char* fn);
