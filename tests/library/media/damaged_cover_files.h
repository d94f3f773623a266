#pragma once
// Music files whose embedded cover is damaged, as users have them: the
// files are written by the real programs (ffmpeg for M4A, lame for MP3)
// with their tags and a small cover, then three bytes inside the cover are
// changed, as a bad copy or a careless tag editor leaves them. The audio and
// the tags are untouched, so other programs still read the files.
//
// The JPEG loses the class and the first counts of its first Huffman
// table; the PNG's image data no longer matches its checksum. Both made the
// framework's image loaders crash.
#include <string>
#include <vector>

namespace kvtest {

struct CoverFixtureTags {
    std::string title, artist, album, track;
};

struct DamagedCoverCase {
    const char* name;       // for the test's trace
    const char* container;  // "m4a" or "mp3"
    const char* cover;      // "jpeg" or "png"
};

// Every container with every cover kind.
const std::vector<DamagedCoverCase>& damagedCoverCases();

// Writes `out` from the WAV file `wav` with the tags and a damaged cover
// (whole when `damaged` is false). Empty when it worked, else what failed.
std::string writeDamagedCoverFile(const std::string& wav, const std::string& out,
                                  const DamagedCoverCase& kind, const CoverFixtureTags& tags,
                                  bool damaged = true);

}  // namespace kvtest
