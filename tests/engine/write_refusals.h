#pragma once
// The player's codes for a track's set of changes refused as a whole, each
// with the page's event it is told as and the log's words for it: the
// music's disk and folder, the player's own library folder, and another
// reason (no event).
#include <cstdint>

namespace kvtest {

struct WriteRefusal {
    const char* name;
    std::uint32_t code;
    const char* event;  // null: none
    const char* said;
};

inline const WriteRefusal kWriteRefusals[] = {
    {"disk full", 0x80070070u, "musicDiskFull", "the disk is full"},
    {"not writable", 0x80070005u, "musicFileNotWritable", "the file or its folder is not writable"},
    {"library full", 0xA0040210u, "playerLibraryFull", "the player's library folder is full"},
    {"library not writable", 0xA0040211u, "playerLibraryNotWritable",
     "the player's library folder is not writable"},
    {"refused", 0x80004005u, nullptr, "the player refused to write the file"},
};

// Every event of a refused write.
inline const char* const kWriteRefusalEvents[] = {"musicDiskFull", "musicFileNotWritable",
                                                  "playerLibraryFull", "playerLibraryNotWritable"};

}  // namespace kvtest
