#pragma once
// Where the track database lives: the file "CleanupDB" in the folder
// "KivoroWorks" of the user's application data folder, which is
// $XDG_DATA_HOME (by default ~/.local/share).
#include <juce_core/juce_core.h>

// The user's application data folder: $XDG_DATA_HOME when it is an
// absolute path, else $HOME/.local/share.
juce::String userApplicationDataFolder();

// <user application data>/KivoroWorks/CleanupDB
juce::String defaultDatabasePath();
