#pragma once
// locationToFilename: a track's "Location" URL as a file path.
//
// Percent-escapes are decoded (the bytes read as UTF-8; "+" stays "+"), the
// prefix "file://localhost/" or "file:///" is dropped and the path made
// absolute again; a network path keeps its two leading slashes. Anything
// that does not come out as an absolute path (a stream, another host) gives
// the empty text. So does a location whose escapes decode to bytes that are
// not UTF-8 or to a NUL, which no file name can hold: it is refused with a
// log line. Paths keep the native "/" separator, the one the player stand-in
// and the database use here.
#include <juce_core/juce_core.h>

juce::String locationToFilename(const juce::String& location);
