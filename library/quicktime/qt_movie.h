#pragma once
// A movie opened from a file for one job: the data reference and the movie,
// both given back to QuickTime when it goes. Pool thread only.
#include <juce_core/juce_core.h>

#include "platform/quicktime/quicktime_api.h"

// A data reference for the file's full path, or false (logged).
bool fileToDataRef(const juce::String& file, qt::Handle* dataRef, qt::OSType* dataRefType);

class OpenedMovie {
public:
    // jobName names the log lines of the caller.
    OpenedMovie(const juce::String& file, const char* jobName);
    ~OpenedMovie();
    OpenedMovie(const OpenedMovie&) = delete;
    OpenedMovie& operator=(const OpenedMovie&) = delete;

    qt::Movie get() const { return movie_; }

private:
    qt::Handle dataRef_ = nullptr;
    qt::Movie movie_ = nullptr;
};
