#pragma once
// AnalyzerResult: the library analyzer's ten counters.
//
// Written only by the analyzer's thread and read on the main thread while
// that thread may still count, so each counter is an atomic 32-bit value; a
// reading may lag behind by the tracks parsed since.
#include <atomic>
#include <cstdint>

struct AnalyzerResult {
    AnalyzerResult() = default;
    virtual ~AnalyzerResult() = default;
    AnalyzerResult(const AnalyzerResult&) = delete;
    AnalyzerResult& operator=(const AnalyzerResult&) = delete;

    std::atomic<std::int32_t> numberOfTracksInCollection{0};
    std::atomic<std::int32_t> numberOfTracksAnalyzed{0};
    std::atomic<std::int32_t> numberOfDirtyTracks{0};
    std::atomic<std::int32_t> missingTrackName{0};
    std::atomic<std::int32_t> missingTrackArtist{0};
    std::atomic<std::int32_t> missingAlbumName{0};
    std::atomic<std::int32_t> missingTrackNumber{0};
    std::atomic<std::int32_t> missingGenre{0};
    std::atomic<std::int32_t> missingYear{0};
    std::atomic<std::int32_t> missingArtwork{0};
};
