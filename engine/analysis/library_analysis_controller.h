#pragma once
// LibraryAnalysisController: the UI controller ("Analyzer") that runs the
// library analyzer for the analyzer page and relays its reports.
//
//   353 (page "onStartAnalyzing")  take the page message off; start an
//                                  analyzer unless one runs
//   353 (the analyzer's start)     nothing: no page message belongs to it
//   355 (progress)                 "analyzing" with the current counts
//   354 (the analysis is over)     the dirty tracks into a "Kivoro: Dirty"
//                                  playlist when the preferences ask; the
//                                  analyzer goes
//   375 (no library iterator)      "cannotAccessItunes"
//
// Threads: every code arrives on the main thread (the page's tick and the
// analyzer's message listener both run there), so the analyzer pointer needs
// no lock. Ownership: owns the analyzer while an analysis runs; the host is
// borrowed. Deleting the controller stops a running analysis (up to 5000 ms).
#include <memory>
#include <string>

#include "app/window/kivoro_ui_controller.h"

class CKivoroAnalyzer;
class EngineHost;

class LibraryAnalysisController final : public I_KivoroUIController {
public:
    static constexpr const char* kAnalyzerThreadName = "KivoroControllerMusicID.CKivoAnalyzer";

    explicit LibraryAnalysisController(EngineHost& host);
    ~LibraryAnalysisController() override;

    void ApplicationNotify(int code) override;
    // Of the page's events it takes only "onStartAnalyzing".
    bool takesPageEvent(int code) const override { return code == 353; }
    std::string getControllerName() const override { return "Analyzer"; }

    // Starts an analysis unless one runs; false when one runs already.
    bool startAnalysis();
    // Stops a running analysis and drops it without a report.
    void stopAnalysis();
    bool isAnalyzing() const { return analyzer_ != nullptr; }

private:
    void sendCounts();
    void endAnalysis();

    EngineHost& host_;
    std::unique_ptr<CKivoroAnalyzer> analyzer_;
};
