#pragma once
// Where the track database lives: the file "CleanupDB" in the folder
// "KivoroWorks" of the user's application data folder, which is
// $XDG_DATA_HOME (by default ~/.local/share).
#include <juce_core/juce_core.h>

// <user application data>/KivoroWorks/CleanupDB, or empty when the user's
// application data folder cannot be found (neither an absolute
// $XDG_DATA_HOME nor an absolute $HOME).
juce::String defaultDatabasePath();
