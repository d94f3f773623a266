/*
 * Reads a media file's tag with TagLib and flattens it into a sorted list of (id, text value)
 * pairs that tests can compare and print. tagFramesOf picks the reader from the path's ending. A
 * ".mp3" path goes through its ID3v2 tag, one frame at a time, via id3v2Frame. Any other path is
 * opened as MP4, and each item goes through mp4Value. apeItemsOf reads an MP3's APE tag instead.
 * The shared helpers utf8, joined and picture give every tag kind the same text forms, so results
 * from different files line up.
 */
#include "tests/platform/player/tag_frames.h"

#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace kvtest {

namespace {

std::string utf8(const TagLib::String& text) {
    // Passing true asks TagLib for UTF-8 rather than Latin-1, so non-ASCII titles survive.
    return text.to8Bit(true);
}

// The "|" goes only between values: ["a","b"] gives "a|b", ["a"] gives "a", and an empty list
// gives "".
std::string joined(const TagLib::StringList& values) {
    std::string out;
    for (auto it = values.begin(); it != values.end(); ++it)
        out += (it == values.begin() ? "" : "|") + utf8(*it);
    return out;
}

// A picture is shown by format and size only, never by content; ("image/png", 1200) gives
// "image/png, 1200 bytes".
std::string picture(const std::string& format, unsigned int bytes) {
    return format + ", " + std::to_string(bytes) + " bytes";
}

std::pair<std::string, std::string> id3v2Frame(const TagLib::ID3v2::Frame* frame) {
    const std::string id(frame->frameID().data(), frame->frameID().size());
    // The user text check must come before the plain text check, because in TagLib a
    // UserTextIdentificationFrame is also a TextIdentificationFrame; in the other order a TXXX
    // frame would lose its bracketed description.
    if (const auto* user = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) {
        TagLib::StringList values = user->fieldList();
        // A user text frame's first field is its description, which is already shown in the
        // brackets. For example, fields ["mood", "calm"] give ("TXXX[mood]", "calm").
        if (!values.isEmpty()) values.erase(values.begin());  // the description
        return {id + "[" + utf8(user->description()) + "]", joined(values)};
    }
    if (const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame))
        return {id, joined(text->fieldList())};
    if (const auto* comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame))
        return {id + "[" + utf8(comment->description()) + "]", utf8(comment->text())};
    if (const auto* image = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame))
        return {id, picture(utf8(image->mimeType()), image->picture().size())};
    // Any frame kind not matched above falls back to TagLib's own text form for it.
    return {id, utf8(frame->toString())};
}

// An MP4 item's value by the kind the tag library gives its atom; an item
// of a number kind not listed here shows as "?".
std::string mp4Value(const std::string& key, const TagLib::MP4::Item& item) {
    const auto among = [&key](std::initializer_list<const char*> keys) {
        return std::any_of(keys.begin(), keys.end(), [&key](const char* k) { return key == k; });
    };
    // Text is tried first, so an item that holds strings is shown joined whatever its key; the key
    // lists below are only reached for items that hold no text, pictures or raw data.
    if (!item.toStringList().isEmpty()) return joined(item.toStringList());
    if (!item.toCoverArtList().isEmpty()) {
        std::string out;
        for (const TagLib::MP4::CoverArt& cover : item.toCoverArtList())
            out += (out.empty() ? "" : "|") +
                   picture(std::to_string(static_cast<int>(cover.format())), cover.data().size());
        return out;
    }
    if (!item.toByteVectorList().isEmpty()) {
        std::string out;
        for (const TagLib::ByteVector& data : item.toByteVectorList())
            out += (out.empty() ? "" : "|") + std::to_string(data.size()) + " bytes";
        return out;
    }
    // For number items the key alone decides which accessor is read; track 5 of 12 gives "5/12".
    if (among({"trkn", "disk"}))
        return std::to_string(item.toIntPair().first) + "/" +
               std::to_string(item.toIntPair().second);
    if (among({"cpil", "pgap", "pcst"})) return item.toBool() ? "true" : "false";
    if (among({"tmpo", "\u00A9mvi", "\u00A9mvc", "hdvd"})) return std::to_string(item.toInt());
    if (among({"stik", "rtng", "akID", "shwm"})) return std::to_string(item.toByte());
    if (among({"tvsn", "tves", "cnID", "sfID", "atID", "geID", "cmID"}))
        return std::to_string(item.toUInt());
    if (among({"plID"})) return std::to_string(item.toLongLong());
    return "?";
}

}  // namespace

void PrintTo(const TagFrames& frames, std::ostream* out) {
    *out << (frames.tag.empty() ? "no tag" : frames.tag) << " {";
    // Output looks like: ID3v2.4 { TIT2="Song" TPE1="Band" }. An empty TagFrames prints "no tag {
    // }".
    for (const auto& [id, value] : frames.frames) *out << " " << id << "=\"" << value << "\"";
    *out << " }";
}

TagFrames tagFramesOf(const std::string& path) {
    TagFrames out;
    // The comparison is case-sensitive, so "x.MP3" is not taken as an MP3 and is opened as MP4.
    const auto endsWith = [&path](const char* end) {
        const size_t n = std::strlen(end);
        return path.size() >= n && path.compare(path.size() - n, n, end) == 0;
    };
    if (endsWith(".mp3")) {
        // false tells TagLib not to read audio properties; only the tags are needed here.
        TagLib::MPEG::File mpeg(path.c_str(), false);
        // A file without an ID3v2 tag returns an empty TagFrames, which prints as "no tag".
        if (!mpeg.hasID3v2Tag()) return out;
        const TagLib::ID3v2::Tag* tag = mpeg.ID3v2Tag();
        out.tag = "ID3v2." + std::to_string(tag->header()->majorVersion());
        for (const TagLib::ID3v2::Frame* frame : tag->frameList())
            out.frames.push_back(id3v2Frame(frame));
    } else {
        TagLib::MP4::File mp4(path.c_str(), false);
        // An unreadable file and a file without a tag both give the same empty result.
        if (!mp4.isValid() || !mp4.hasMP4Tag()) return out;
        out.tag = "MP4";
        for (const auto& [key, item] : mp4.tag()->itemMap())
            out.frames.emplace_back(utf8(key), mp4Value(utf8(key), item));
    }
    // Pairs sort by id, then by value, so repeated ids stay as separate entries in a fixed order.
    std::sort(out.frames.begin(), out.frames.end());
    return out;
}

TagFrames apeItemsOf(const std::string& path) {
    TagFrames out;
    // The file is read as MPEG whatever its name ends with.
    TagLib::MPEG::File mpeg(path.c_str(), false);
    if (!mpeg.hasAPETag()) return out;
    out.tag = "APEv2";
    for (const auto& [key, item] : mpeg.APETag()->itemListMap())
        out.frames.emplace_back(utf8(key),
                                item.type() == TagLib::APE::Item::Text
                                    ? joined(item.values())
                                    : std::to_string(item.binaryData().size()) + " bytes");
    std::sort(out.frames.begin(), out.frames.end());
    return out;
}

}  // namespace kvtest
