#pragma once
// What the library analyzer needs of the application, implemented by the
// application's wiring (and by recording fakes in tests).
//
// notifyApplication is called on the main thread (from the analyzer's
// message listener); everything else on the analyzer's thread.
#include <juce_core/juce_core.h>

class CKivoroClientPlayer;

class AnalyzerHost {
public:
    virtual ~AnalyzerHost() = default;
    // The player's library file, found the way the importer finds it; empty
    // when no file can be named.
    virtual juce::String findLibraryFile() = 0;
    // A connected player with count 1 that the caller releases, or null.
    virtual CKivoroClientPlayer* GetConnectedPlayer() = 0;
    // The application's notification entry.
    virtual void notifyApplication(int code) = 0;
    virtual bool isShuttingDown() = 0;
    // The track's 1-based library position, confirmed through the player
    // (the process-wide track index); -1 when it cannot be had.
    virtual int getTrackOrder(const juce::String& path) = 0;
};
