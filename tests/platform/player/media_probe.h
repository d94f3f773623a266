#pragma once
// Reads media files back with the ffmpeg programs, a reader independent of
// the tag library the player writes with: the tags as ffprobe reports them,
// a digest of the audio packets (unchanged by any tag write) and the bytes
// of the embedded cover image.
#include <map>
#include <string>

namespace kvtest {

// Format-level tags by lower-case name ("title", "artist", "album_artist",
// "album", "genre", "composer", "comment", "date", "track", "disc"); empty
// when the file cannot be read.
std::map<std::string, std::string> probeTags(const std::string& path);
// MD5 of the audio packets as stored; empty when the file cannot be read.
std::string audioDigest(const std::string& path);
// The first embedded picture's bytes; empty when there is none.
std::string embeddedCover(const std::string& path);
// A small JPEG of one colour made by ffmpeg; false when it cannot.
bool makeJpeg(const std::string& path, const std::string& colour);

}  // namespace kvtest
