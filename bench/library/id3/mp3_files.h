#pragma once
// Generated MP3 files for the ID3 read benchmark: a tag with the eleven
// frames the reader delivers (ID3v2.3 or ID3v2.4, with or without a 48 KiB
// front-cover picture), 1024 bytes of padding, then 8 KiB of MPEG frames.
#include <string>
#include <vector>

namespace id3bench {

struct Mp3Shape {
    const char* name;  // also the folder the files go to
    int major;         // 3 or 4
    bool picture;
};

// The four shapes, in the order they are measured.
const std::vector<Mp3Shape>& mp3Shapes();

// Writes count files of the shape into folder/shape.name; returns their paths.
std::vector<std::string> makeMp3Files(const std::string& folder, const Mp3Shape& shape, int count);

// The paths makeMp3Files wrote (or would write).
std::vector<std::string> mp3Paths(const std::string& folder, const Mp3Shape& shape, int count);

}  // namespace id3bench
