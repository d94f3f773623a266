/*
 * Edits and reads media tags with TagLib, apart from the player's own writer. Both edit overloads
 * end in the one taking value lists: it builds a property map that replaces only the named keys
 * and saves it. An MP3 goes through MPEG::File so that the tag kinds it already has are kept; any
 * other file goes through FileRef. The readers open files without reading audio properties and
 * return UTF-8 text.
 */
#include "tests/platform/player/other_tag_writer.h"

#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>

namespace kvtest {

// Each value becomes a one-entry list, and the default version saves any ID3v2 tag as v4.
bool editTagsElsewhere(const std::string& path, const std::map<std::string, std::string>& values) {
    std::map<std::string, std::vector<std::string>> lists;
    for (const auto& [key, value] : values) lists[key] = {value};
    return editTagsElsewhere(path, lists);
}

bool editTagsElsewhere(const std::string& path,
                       const std::map<std::string, std::vector<std::string>>& values,
                       Id3v2Save version) {
    // Keys not in `values` keep what the file had; each named key's old values are replaced by its
    // whole list.
    const auto change = [&values](TagLib::PropertyMap properties) {
        for (const auto& [key, list] : values) {
            TagLib::StringList strings;
            for (const std::string& value : list)
                strings.append(TagLib::String(value, TagLib::String::UTF8));
            properties.replace(key, strings);
        }
        return properties;
    };
    // The match is case-sensitive, so "song.MP3" takes the FileRef path below, and a name of
    // exactly ".mp3" takes it too.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".mp3") == 0) {
        // The kinds of tags the file has, and no other.
        TagLib::MPEG::File mpeg(path.c_str(), false);
        if (!mpeg.isValid()) return false;
        auto id3v2 = TagLib::ID3v2::v4;
        // Keeping the version saves v3 only for a major version of 3; a v2.2 or v2.4 tag is saved
        // as v4. A file with no ID3v2 tag fails here, unchanged.
        if (version == Id3v2Save::asItWas) {
            if (!mpeg.ID3v2Tag()) return false;
            if (mpeg.ID3v2Tag()->header()->majorVersion() == 3) id3v2 = TagLib::ID3v2::v3;
        }
        mpeg.setProperties(change(mpeg.properties()));
        // ID3v2 is always saved, and StripNone keeps whatever tag kinds are not listed.
        int kinds = TagLib::MPEG::File::ID3v2;
        if (mpeg.hasID3v1Tag()) kinds |= TagLib::MPEG::File::ID3v1;
        if (mpeg.hasAPETag()) kinds |= TagLib::MPEG::File::APE;
        return mpeg.save(kinds, TagLib::File::StripNone, id3v2, TagLib::File::Duplicate);
    }
    TagLib::FileRef file(path.c_str());
    if (file.isNull()) return false;
    file.file()->setProperties(change(file.file()->properties()));
    return file.save();
}

std::vector<std::string> valuesElsewhere(const std::string& path, const std::string& key) {
    std::vector<std::string> values;
    TagLib::FileRef file(path.c_str(), false);
    if (file.isNull()) return values;
    const TagLib::PropertyMap properties = file.file()->properties();
    const auto found = properties.find(key);
    if (found == properties.end()) return values;
    // to8Bit(true) converts to UTF-8.
    for (const TagLib::String& value : found->second) values.push_back(value.to8Bit(true));
    return values;
}

namespace {
// `field` selects which Tag getter to call (title or comment), so the two readers below share one
// lookup.
std::string id3v1Text(const std::string& path, TagLib::String (TagLib::Tag::*field)() const) {
    TagLib::MPEG::File file(path.c_str(), false);
    TagLib::ID3v1::Tag* tag = file.hasID3v1Tag() ? file.ID3v1Tag() : nullptr;
    return tag ? (tag->*field)().to8Bit(true) : std::string();
}
}  // namespace

std::string id3v1Title(const std::string& path) {
    return id3v1Text(path, &TagLib::Tag::title);
}
std::string id3v1Comment(const std::string& path) {
    return id3v1Text(path, &TagLib::Tag::comment);
}

bool retagMpegAs(const std::string& path, int kinds) {
    TagLib::MPEG::File mpeg(path.c_str(), false);
    if (!mpeg.isValid()) return false;
    const TagLib::PropertyMap values = mpeg.properties();
    // The values are read from the file before any tag is created, then copied into each requested
    // kind (created when missing); StripOthers removes every kind not in `kinds`, ID3v2 included
    // unless it is asked for.
    if (kinds & TagLib::MPEG::File::APE) mpeg.APETag(true)->setProperties(values);
    if (kinds & TagLib::MPEG::File::ID3v1) mpeg.ID3v1Tag(true)->setProperties(values);
    return mpeg.save(kinds, TagLib::File::StripOthers, TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate);
}

int id3v2Version(const std::string& path) {
    TagLib::MPEG::File mpeg(path.c_str(), false);
    return mpeg.hasID3v2Tag() ? static_cast<int>(mpeg.ID3v2Tag()->header()->majorVersion()) : 0;
}

std::map<std::string, std::string> id3v2Values(const std::string& path) {
    std::map<std::string, std::string> values;
    TagLib::MPEG::File mpeg(path.c_str(), false);
    if (!mpeg.hasID3v2Tag()) return values;
    // Keys whose lists are empty are skipped, and only the first value of each is kept.
    for (const auto& [key, list] : mpeg.ID3v2Tag()->properties())
        if (!list.isEmpty()) values[key.to8Bit(true)] = list.front().to8Bit(true);
    return values;
}

}  // namespace kvtest
