#pragma once
// Identifies files (folders are searched through) with one run of the run
// manager, merges the album results as the clean-up merges them, and writes
// a plain report in which every file comes back once: on an album, pending
// with the reason (as the clean-up shows a second copy of a track), or among
// the files nobody knew.
//
// Runs on the caller's thread, which waits for the run with a time-out.
#include <juce_core/juce_core.h>

#include <ostream>
#include <string>
#include <vector>

namespace kv::identify {

struct Options {
    std::vector<std::string> inputs;  // files and folders
    juce::String language = "en";
    std::uint32_t flags = 0x1F;  // every rewrite
    juce::String clientId = "kv_identify";
    juce::String clientTag = "kv_identify";
    int timeoutSeconds = 600;
};

// 0 when the run finished, 1 when it could not start or did not finish, 2
// when no file was given or found.
int identifyFiles(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace kv::identify
