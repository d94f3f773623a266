#pragma once
// KivoroLibraryAnalyzer: the library analyzer (CKivoroAnalyzer) as the
// clean-up controller sees it. Main thread only, like the analyzer's
// reports; the host is borrowed and outlives it.
#include "engine/cleanup/cleanup_host.h"
#include "library/analyzer/kivoro_analyzer.h"

class KivoroLibraryAnalyzer final : public LibraryAnalyzer {
public:
    KivoroLibraryAnalyzer(const juce::String& threadName, AnalyzerHost& host)
        : analyzer_(threadName, host) {}

    bool start() override { return analyzer_.start(); }
    void askToStop() override { analyzer_.askToStop(); }
    AnalyzerCounts counts() const override;
    juce::StringArray dirtyFiles() const override { return analyzer_.dirtyFiles(); }
    std::optional<bool> isReportingStart() const override { return analyzer_.isReportingStart(); }

private:
    CKivoroAnalyzer analyzer_;
};
