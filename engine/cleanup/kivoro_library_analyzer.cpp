#include "engine/cleanup/kivoro_library_analyzer.h"

#include <algorithm>

AnalyzerCounts KivoroLibraryAnalyzer::counts() const {
    // Read while the analyzer may still count, in this order: whether the
    // counts are final, then the tracks analyzed (counted after each one's
    // findings), then the findings.
    const bool over = analyzer_.isOver();
    const AnalyzerResult& r = analyzer_.result();
    const std::int32_t analyzed = r.numberOfTracksAnalyzed;
    AnalyzerCounts counts;
    counts.numberOfTracksInCollection = r.numberOfTracksInCollection;
    counts.numberOfDirtyTracks = r.numberOfDirtyTracks;
    counts.missingTrackName = r.missingTrackName;
    counts.missingTrackArtist = r.missingTrackArtist;
    counts.missingAlbumName = r.missingAlbumName;
    counts.missingTrackNumber = r.missingTrackNumber;
    counts.missingGenre = r.missingGenre;
    counts.missingYear = r.missingYear;
    counts.missingArtwork = r.missingArtwork;
    // The page takes every track analyzed as the end of the analysis: it is
    // told so only once the counts are final.
    counts.numberOfTracksAnalyzed =
        over ? analyzed
             : std::min(analyzed, std::max<std::int32_t>(0, counts.numberOfTracksInCollection - 1));
    return counts;
}
