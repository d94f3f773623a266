#pragma once
// CMusicIDResultCallbacks: the receiver of an identification run's results.
//
// Start is called on the thread that starts the run; every other operation
// on the identification library's own thread, in this order for a run:
// Status/ResultSet/NoMatch as files are done, then Completed and right after
// it PostprocessingComplete.
#include <juce_core/juce_core.h>

class CMusicIDAlbumResult;

class CMusicIDResultCallbacks {
public:
    enum Status {
        kOther = 0,
        kProcessingBegin = 1,
        kQuery = 2,
        kProcessingComplete = 3,
        kError = 4
    };

    // A run is about to start; setting abort prevents it.
    virtual void Start(bool& abort) = 0;
    // Progress of one file (number of count, from 1).
    virtual void Status(const juce::String& file, int userValue, int status, int number, int count,
                        bool& stop) = 0;
    // One identified album; the receiver owns it from now on.
    virtual void ResultSet(CMusicIDAlbumResult* album, bool& stop) = 0;
    virtual void NoMatch(const juce::String& file, int userValue) = 0;
    virtual void Completed(bool succeeded, bool aborted) = 0;
    // Right after Completed, once every result of the run has been delivered.
    virtual void PostprocessingComplete(bool succeeded, bool aborted) = 0;
    virtual ~CMusicIDResultCallbacks() = default;
};
