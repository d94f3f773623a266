/*
 * Gives the log text for each write failure. These are fixed strings, so callers must not free
 * them.
 */
#include "library/player/track_write_failure.h"

const char* describeWriteFailure(TrackWriteFailure failure) {
    switch (failure) {
        case TrackWriteFailure::none:
            return "written";
        case TrackWriteFailure::notReached:
            return "the player has no file track there";
        case TrackWriteFailure::diskFull:
            return "the disk is full";
        case TrackWriteFailure::notWritable:
            return "the file or its folder is not writable";
        case TrackWriteFailure::libraryFull:
            return "the player's library folder is full";
        case TrackWriteFailure::libraryNotWritable:
            return "the player's library folder is not writable";
        case TrackWriteFailure::fileRefused:
            return "the player refused to write the file";
        case TrackWriteFailure::valuesRefused:
            return "the player refused some of the values";
    }
    // This is reached only for a value outside the listed enumerators, such as an integer cast to
    // the enum.
    return "unknown";
}
