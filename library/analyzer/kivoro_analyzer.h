#pragma once
// CKivoroAnalyzer: examines the whole library on a thread of its own and
// counts what its tracks are missing (names, artists, album names, track
// numbers, genres, years, cover art), for the analyzer page.
//
// It copies the player's XML library file once, counts the copy's tracks,
// parses the same copy with KivoroItunesParser and, for the tracks the file
// reports without cover art, asks the player whether the track carries art
// after all (the double check), so those are not counted.
//
//   owner (main thread)          analyzer thread                 main thread
//   start() -------------------> run(): count, post 4112,
//                                parse (trackParsed per track,
//                                post 4114 once per progress step),
//                                double check, post 4114, 4113 -> handleMessage():
//   stop() / destructor:                                          4112 -> 353, 4113 -> 354,
//   signal, wait <= 5000 ms                                       4114 -> 355, 4115 -> 375
//
// Threads: run() and trackParsed() on the analyzer's thread; handleMessage()
// and the readers of the counts on the main thread. The counters are atomic
// (analyzer_result.h). The dirty files and the candidates are written only by
// the analyzer's thread; the dirty files may be read after 354, which the
// thread posts after its last change to them.
// Stop: the thread checks its stop request (and the application's
// shutting-down flag) every few thousand lines of the fast count, at every
// parsed track and at every step of the double check. stop() and the
// destructor ask and wait, 5000 ms and then on, never killing the thread
// (utl/juce/thread_stop.h). Whatever way run() ends, it posts 4114 and then
// 4113, so the owner always hears that the analysis is over.
// Ownership: the owner (the controller that handles 353) creates and
// deletes it; the host is borrowed and outlives it. A message still queued
// when the analyzer goes is dropped by the framework.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>

#include "library/analyzer/analyzer_host.h"
#include "library/analyzer/analyzer_result.h"
#include "library/analyzer/path_order.h"
#include "library/itunes_xml/track_parsed_listener.h"

class CKivoroClientPlayer;

class CKivoroAnalyzer : public juce::MessageListener,
                        public juce::Thread,
                        public I_TrackParsedListener {
public:
    // Messages posted to the main thread, and the notification each becomes.
    static constexpr int kParseBegins = 4112;   // 353
    static constexpr int kAnalysisOver = 4113;  // 354
    static constexpr int kProgress = 4114;      // 355
    static constexpr int kNoIterator = 4115;    // 375
    static constexpr int kStopWaitMs = 5000;

    CKivoroAnalyzer(const juce::String& threadName, AnalyzerHost& host);
    ~CKivoroAnalyzer() override;
    CKivoroAnalyzer(const CKivoroAnalyzer&) = delete;
    CKivoroAnalyzer& operator=(const CKivoroAnalyzer&) = delete;

    // Starts the thread; true.
    bool start();
    // Asks the thread to stop and waits until it has ended; true when that
    // took at most 5000 ms.
    bool stop();
    // Asks the thread to stop without waiting.
    void askToStop();

    const AnalyzerResult& result() const { return result_; }
    // True once the counts are final: set before the last progress report.
    // Until then the double check of covers may still change them after
    // every track has been parsed.
    bool isOver() const { return over_; }
    // Read after 354 only.
    const juce::StringArray& dirtyFiles() const { return dirtyFiles_; }
    // True while the analyzer's own start report (353) is being delivered,
    // so that its handler can tell it from the page's "onStartAnalyzing".
    bool isReportingStart() const { return reportingStart_; }

    void handleMessage(const juce::Message& message) override;
    void run() override;
    bool trackParsed(const juce::StringPairArray& track) override;

    // The tracks of the library file: lines holding "<key>Persistent ID</key>"
    // before the first "<array>"; 0 when it cannot be opened. Ends early,
    // with the count so far, once shouldStop answers true.
    static std::int32_t countTracks(const juce::File& file,
                                    const std::function<bool()>& shouldStop = {});
    // The same over the bytes of `in` from where it stands.
    static std::int32_t countTracks(std::FILE* in, const std::function<bool()>& shouldStop = {});

private:
    // A file among the missing-art candidates: how many of its tracks
    // counted as missing art, and how many of those had no other problem.
    // Two library tracks may share one file.
    struct Candidate {
        std::int32_t tracks = 0;
        std::int32_t onlyArtworkMissing = 0;
    };
    using Candidates = std::map<juce::String, Candidate, PathOrder>;

    void post(int code);
    void finish(std::int64_t startMs);
    bool shouldStop();
    void _filterInternalCoverArt();
    void _filterInternalCoverArt_pre771(CKivoroClientPlayer& player);
    // The candidate's art was found after all: its counts go back and it
    // leaves the candidates, so it is never corrected twice.
    void correct(Candidates::iterator candidate);
    // Posts 4114 when `done` has reached the next mark; the mark then moves
    // on by a step of at least 1.
    void postProgressIfDue(std::int32_t done, std::int32_t total);

    AnalyzerHost& host_;
    AnalyzerResult result_;
    juce::StringArray dirtyFiles_;
    Candidates candidates_;
    std::int32_t nextProgressMark_ = 0;
    std::atomic<bool> reportingStart_{false};
    std::atomic<bool> over_{false};
};
