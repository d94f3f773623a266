#pragma once
// Builds the SDK stand-in's catalogue from a description of albums and the
// audio files it names: every file is decoded (FFmpeg) and fingerprinted
// (Chromaprint) the way the SDK fingerprints the PCM a program feeds it.
#include <cstdint>
#include <string>
#include <vector>

namespace gnsdk {

// The fingerprint of an audio file; false with a reason when the file
// cannot be decoded or is too short.
bool fingerprintFile(const std::string& path, std::vector<uint32_t>* items, std::string* error);

// descriptionJson as in the README; files are relative to audioFolder
// (or absolute). false with a reason naming the album, track or file. With
// `skipped`, a file that cannot be read or fingerprinted does not stop the
// build: its track stays without a fingerprint (found only by its tags) and
// a line naming the album, track and file is added to *skipped.
bool buildCatalogue(const std::string& descriptionJson, const std::string& audioFolder,
                    std::string* catalogueJson, std::string* error,
                    std::vector<std::string>* skipped = nullptr);

}  // namespace gnsdk
