#pragma once
// A tag editor other than the player, as the user runs one: it opens a
// media file with TagLib, changes some of its tags by their common names
// ("TITLE", "COMMENT", "ALBUM", "ARTIST", ...) and saves it, an MP3 with
// the kinds of tags it has (ID3v2.4, and ID3v1 or APE where it has them).
#include <map>
#include <string>
#include <vector>

namespace kvtest {

// False when the file cannot be opened or saved.
bool editTagsElsewhere(const std::string& path, const std::map<std::string, std::string>& values);
// How an MP3's ID3v2 tag is saved: as version 4, or as the version it has
// (an editor that keeps it; false for a file without one).
enum class Id3v2Save { v4, asItWas };
// The same with several values a field ("GENRE": "Jazz", "Bebop"), which
// ID3v2.4 and MP4 tags hold as several.
bool editTagsElsewhere(const std::string& path,
                       const std::map<std::string, std::vector<std::string>>& values,
                       Id3v2Save version = Id3v2Save::v4);
// The values of a field as the editor reads them (none when the file has
// none or cannot be read).
std::vector<std::string> valuesElsewhere(const std::string& path, const std::string& key);

// The ID3v1 tag's title and comment of an MP3 ("" when it has none).
std::string id3v1Title(const std::string& path);
std::string id3v1Comment(const std::string& path);

// Moves an MP3's values into the tag kinds of `kinds` alone (TagLib's
// MPEG::File::TagTypes: ID3v1 = 1, APE = 4), as older rippers left them.
bool retagMpegAs(const std::string& path, int kinds);

// An MP3's ID3v2 tag: its version (0 when it has none) and its values by
// their common names ("ARTISTSORT", "MOOD", ...), the first of each.
int id3v2Version(const std::string& path);
std::map<std::string, std::string> id3v2Values(const std::string& path);

}  // namespace kvtest
