#pragma once
// A media file's tag frame by frame, as the tag library reads it: ffprobe
// shows neither a frame that holds nothing nor which frame a value is in,
// so a write that leaves an empty frame behind reads there as no frame.
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

struct TagFrames {
    // "ID3v2.3" or "ID3v2.4" for an MP3's ID3v2 tag, "MP4" for an MP4
    // file's; empty when the file has none.
    std::string tag;
    // Each frame or item: its id (a user text or comment frame's with its
    // description in brackets) and its values joined by "|"; a picture's
    // value is its format and size. Sorted: a write may reorder frames.
    std::vector<std::pair<std::string, std::string>> frames;

    bool operator==(const TagFrames& other) const {
        return tag == other.tag && frames == other.frames;
    }
    bool operator!=(const TagFrames& other) const { return !(*this == other); }
};
void PrintTo(const TagFrames& frames, std::ostream* out);

// The ID3v2 tag of an MP3, the item list of an MP4 file.
TagFrames tagFramesOf(const std::string& path);
// An MP3's APE tag ("APEv2"), its items by key.
TagFrames apeItemsOf(const std::string& path);

}  // namespace kvtest
