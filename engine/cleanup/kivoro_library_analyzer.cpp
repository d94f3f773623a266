#include "engine/cleanup/kivoro_library_analyzer.h"

AnalyzerCounts KivoroLibraryAnalyzer::counts() const {
    const AnalyzerResult& r = analyzer_.result();
    AnalyzerCounts counts;
    counts.numberOfTracksInCollection = r.numberOfTracksInCollection;
    counts.numberOfTracksAnalyzed = r.numberOfTracksAnalyzed;
    counts.numberOfDirtyTracks = r.numberOfDirtyTracks;
    counts.missingTrackName = r.missingTrackName;
    counts.missingTrackArtist = r.missingTrackArtist;
    counts.missingAlbumName = r.missingAlbumName;
    counts.missingTrackNumber = r.missingTrackNumber;
    counts.missingGenre = r.missingGenre;
    counts.missingYear = r.missingYear;
    counts.missingArtwork = r.missingArtwork;
    return counts;
}
