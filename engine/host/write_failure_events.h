#pragma once
// The page's events for writes into the user's files that the player
// refused as a whole: because the music disk is full ("musicDiskFull") or a
// media file or its folder cannot be written ("musicFileNotWritable"), or
// because the player's own library folder is full ("playerLibraryFull") or
// cannot be written ("playerLibraryNotWritable"), which the music's disk
// and folder are not to blame for. Each told once per request (an apply, an
// undo, a cover repair), besides each track's own error name. A worker
// keeps one per request, on its thread.
#include <juce_core/juce_core.h>

#include "library/player/track_write_failure.h"

class WriteFailureEvents {
public:
    // A new request: every event may be told again.
    void clear() { sent_.clear(); }
    // The event to send for this failure, or null when it has none or was
    // sent for this request already.
    const char* take(TrackWriteFailure failure) {
        const char* event = eventOf(failure);
        if (event == nullptr || sent_.contains(event)) return nullptr;
        sent_.add(event);
        return event;
    }

private:
    static const char* eventOf(TrackWriteFailure failure) {
        switch (failure) {
            case TrackWriteFailure::diskFull:
                return "musicDiskFull";
            case TrackWriteFailure::notWritable:
                return "musicFileNotWritable";
            case TrackWriteFailure::libraryFull:
                return "playerLibraryFull";
            case TrackWriteFailure::libraryNotWritable:
                return "playerLibraryNotWritable";
            default:
                return nullptr;
        }
    }

    juce::StringArray sent_;
};
