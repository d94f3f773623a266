#pragma once
// The parsed command line of kv_prefs: whether to read or write, the output
// file, the names to read (in the order given) and the pairs to write.
//
// Names to write compare without regard to case: a second pair for the same
// name replaces the earlier value and keeps the earlier name and position.
// Every refusal is logged here, once, with the reason.
#include <juce_core/juce_core.h>

#include <string>

namespace kvprefs {

class Params {
public:
    Params();

    // Adds a name to the read list. An empty name (or one that is not UTF-8)
    // is refused.
    bool AddPrefToRead(const char* name);
    // Splits "name:value" at its first ':' and stores the pair. The value may
    // hold further colons and may be empty; the name may not.
    bool AddPrefToWrite(const char* argument);
    // 1 when the options make sense together, else 0 (the reason is logged).
    int Validate() const;

    void setRead() { read_ = true; }
    void setWrite() { write_ = true; }
    void setOutputFile(const char* path) {
        outputFile_ = path;
        hasOutputFile_ = true;
    }

    bool isRead() const { return read_; }
    bool isWrite() const { return write_; }
    bool hasOutputFile() const { return hasOutputFile_; }
    const std::string& outputFile() const { return outputFile_; }
    const juce::StringArray& namesToRead() const { return namesToRead_; }
    const juce::StringPairArray& pairsToWrite() const { return pairsToWrite_; }

private:
    bool read_ = false;
    bool write_ = false;
    bool hasOutputFile_ = false;
    std::string outputFile_;
    juce::StringArray namesToRead_;
    juce::StringPairArray pairsToWrite_;
};

}  // namespace kvprefs
