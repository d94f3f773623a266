#pragma once
// Opening preferences and settings files (JUCE's PropertiesFile stored as
// XML: root "PROPERTIES", one "VALUE" per entry). JUCE reads such a file with
// its own XML reader, which hangs, reads past its buffer or crashes on some
// files, so the file is checked here first and JUCE sees only files that
// passed.
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <memory>
#include <string>

namespace utl {

// Largest preferences file read; a larger one is not one of ours.
constexpr std::int64_t kMaxPropertiesFileBytes = 16 << 20;

// True when the bytes are a preferences file JUCE can read safely; otherwise
// false with the reason in *error. On top of parseXmlDocument's rules: the
// root is "PROPERTIES", and an element that follows text in its parent may
// hold text only (JUCE turns a value held as XML back into text, and for such
// an element it writes a null line end).
bool checkPropertiesXml(const char* data, std::size_t size, std::string* error);

// The file's values, or null with the reason in *error when the file exists
// but is not a regular file, cannot be read, is too large, fails
// checkPropertiesXml or does not load. A missing file gives an empty set
// that is saved to the file when asked.
std::unique_ptr<juce::PropertiesFile> openPropertiesFile(
    const juce::File& file, const juce::PropertiesFile::Options& options, std::string* error);

// For a program that must go on: openPropertiesFile, or, when the file is
// refused (logged under `where`), an empty set kept in memory that is never
// saved, so that the refused file stays as it is.
std::unique_ptr<juce::PropertiesFile> openPropertiesFileOrKeepInMemory(
    const juce::File& file, const juce::PropertiesFile::Options& options, const char* where);

}  // namespace utl
