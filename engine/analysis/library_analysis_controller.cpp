/*
 * Runs the library analyzer for the analyzer page. The application's notification codes choose
 * what happens: start an analysis, send the current counts, put the dirty tracks into a playlist
 * at the end, or report that the library cannot be reached. At most one analyzer exists at a time.
 * startAnalysis creates it, and endAnalysis or stopAnalysis drops it, so a later 353 can start
 * another.
 */
#include "engine/analysis/library_analysis_controller.h"

#include "app/json/kivoro_xpcom_payload_factory.h"
#include "app/utils/kivoro_utils.h"
#include "engine/host/engine_host.h"
#include "library/analyzer/kivoro_analyzer.h"
#include "library/player/kivoro_client_player.h"
#include "utl/log/syslog.h"

LibraryAnalysisController::LibraryAnalysisController(EngineHost& host) : host_(host) {}

LibraryAnalysisController::~LibraryAnalysisController() {
    // A running analysis is stopped and deleted here without a report, so no playlist is made for
    // it.
    stopAnalysis();
}

bool LibraryAnalysisController::startAnalysis() {
    // A second start while an analyzer exists is refused with false and leaves the running one
    // untouched.
    if (analyzer_) return false;
    analyzer_ = std::make_unique<CKivoroAnalyzer>(kAnalyzerThreadName, host_);
    return analyzer_->start();
}

void LibraryAnalysisController::stopAnalysis() {
    if (!analyzer_) return;
    analyzer_->stop();
    analyzer_.reset();
}

void LibraryAnalysisController::ApplicationNotify(int code) {
    switch (code) {
        case 353: {
            // The analyzer's own start report also arrives as 353 but carries no page message, so
            // nothing is popped and no second analysis begins.
            if (analyzer_ && analyzer_->isReportingStart()) return;
            juce::String message, payload;
            host_.popPageMessage(message, payload);
            startAnalysis();
            return;
        }
        case 354:
            endAnalysis();
            return;
        case 355:
            sendCounts();
            return;
        case 375:
            host_.sendPageEvent("cannotAccessItunes");
            return;
        default:
            return;
    }
}

void LibraryAnalysisController::sendCounts() {
    // Once endAnalysis or stopAnalysis has dropped the analyzer, a late 355 sends nothing.
    if (!analyzer_) return;
    const AnalyzerResult& r = analyzer_->result();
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
    JSONObject payload;
    KivoroXpcomPayloadFactory::makeAnalyzerPayload(counts, payload);
    host_.sendPageJSON("analyzing", payload);
}

void LibraryAnalysisController::endAnalysis() {
    static const char* const fn = "LibraryAnalysisController::endAnalysis";
    if (!analyzer_) return;
    // The analyzer is inside its own message handler: it is handed out of
    // the member first and deleted when this call is done with it.
    std::unique_ptr<CKivoroAnalyzer> analyzer = std::move(analyzer_);
    const juce::StringArray& dirty = analyzer->dirtyFiles();
    // A playlist is made only when there are dirty files and the "createKivoroPlaylists"
    // preference is on; otherwise the analyzer is simply deleted.
    if (!dirty.isEmpty() && host_.getBoolPreference("createKivoroPlaylists")) {
        CKivoroClientPlayerPtr player(host_.GetConnectedPlayer());
        if (!player) {
            utl::syslog(utl::kLogErr,
                        "%s: no connection to a player found. aborting \"Dirty\" playlist "
                        "creation.",
                        fn);
        } else {
            std::string now;
            // The current time string is passed with the dirty files, so each end of an analysis
            // gives its own playlist call.
            KivoroUtils::getCurrentTimeString(now);
            if (!player->AddToDirtyPlaylist(juce::String::fromUTF8(now.c_str()), dirty))
                utl::syslog(utl::kLogErr, "%s: error adding to \"Dirty\" playlist.", fn);
        }
    }
}
