#pragma once
// Reading and writing entries of one preferences file: JUCE's PropertiesFile
// stored as XML, a root element "PROPERTIES" with one "VALUE" element per
// entry ("name" and "val" attributes), keys compared with case. This is the
// format the main program keeps its preferences in.
//
// A file that exists but cannot be loaded as a preferences file is neither
// read from nor written to, so that it is never replaced by a file holding
// only the entries being written.
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstdio>
#include <memory>

namespace kvprefs {

// A new PropertiesFile for file that saves only when told to (save delay -1)
// and stores XML; null on failure (logged), which includes a file that
// exists but is refused by utl::openPropertiesFile.
std::unique_ptr<juce::PropertiesFile> construct_props_file(const juce::File& file);

// Writes the values of names found in fileName to out (whose name in
// messages is outName): the bare value when one name is read, else
// name: "value" per line. Names the file lacks are reported on standard
// output and are no failure. Returns false on failure (logged).
bool do_read(const char* fileName, const juce::StringArray& names, std::FILE* out,
             const char* outName);

// Sets every pair in fileName, in the order stored, and saves the file,
// creating it when it does not exist. Returns false on failure (logged).
bool do_write(const char* fileName, const juce::StringPairArray& pairs);

}  // namespace kvprefs
