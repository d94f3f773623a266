// Tag writing through TagLib: only the fields of the set of changes, over
// the old tag in the file itself when the new one fits its place (journalled
// first), else into a copy of the media file, which replaces the original
// only once it reads back whole with the values written and is synced.
#include "platform/player/media_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <taglib/apefooter.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/player/durable_file.h"
#include "platform/player/kill_points.h"
#include "platform/player/media_file_lock.h"
#include "platform/player/media_write_journal.h"

namespace kv::player {

namespace fs = std::filesystem;

namespace {

enum class MediaKind { kNone, kMpeg, kMp4 };

MediaKind kindOf(const std::string& path) {
    const std::string ext = foldPathCase(fs::path(path).extension().string());
    if (ext == ".mp3") return MediaKind::kMpeg;
    if (ext == ".m4a" || ext == ".mp4" || ext == ".m4b" || ext == ".m4p" || ext == ".m4r")
        return MediaKind::kMp4;
    return MediaKind::kNone;
}

bool has(TagFields fields, TagFields field) {
    return (fields & field) != 0;
}

TagLib::String text(const std::optional<std::string>& value) {
    return value ? TagLib::String(*value, TagLib::String::UTF8) : TagLib::String();
}

// What the player reports of a field that holds several values: them all,
// joined with this; a value written with it into a field that can hold
// several is split at it again, so that the whole value read and written
// back leaves the file's values as they were.
const char* const kValueSeparator = "; ";

// The values a field's text stands for: split at the separator where the
// tag holds several values and no part is empty, else the text whole; none
// for no text.
TagLib::StringList valuesOf(const std::optional<std::string>& value, bool several) {
    TagLib::StringList values;
    if (!value || value->empty()) return values;
    const std::string separator = kValueSeparator;
    std::size_t at = 0;
    for (std::size_t next; several && (next = value->find(separator, at)) != std::string::npos;
         at = next + separator.size()) {
        if (next == at) return TagLib::StringList(text(value));
        values.append(TagLib::String(value->substr(at, next - at), TagLib::String::UTF8));
    }
    if (at == value->size()) return TagLib::StringList(text(value));
    values.append(TagLib::String(value->substr(at), TagLib::String::UTF8));
    return values;
}

// "n" or "n/count", as both tag kinds' number-in-set frames hold them.
std::string numberInSet(std::int32_t number, std::int32_t count) {
    if (number <= 0 && count <= 0) return std::string();
    std::string out = std::to_string(number > 0 ? number : 0);
    if (count > 0) out += "/" + std::to_string(count);
    return out;
}

std::string systemReason(int error) {
    return std::strerror(error != 0 ? error : EIO);
}

struct Image {
    TagLib::ByteVector data;
    bool png = false, bmp = false;
};

bool readImage(const std::string& path, Image* image) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return false;
    image->data = TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size()));
    image->png = bytes.size() >= 4 && bytes.compare(1, 3, "PNG") == 0;
    image->bmp = bytes.size() >= 2 && bytes.compare(0, 2, "BM") == 0;
    return true;
}

bool readImages(const std::vector<std::string>& paths, std::vector<Image>* images,
                std::string* reason) {
    for (const std::string& path : paths) {
        Image image;
        if (!readImage(path, &image)) {
            *reason = "cannot read the cover image " + path;
            return false;
        }
        images->push_back(std::move(image));
    }
    return true;
}

void setId3Text(TagLib::ID3v2::Tag* tag, const char* id, const TagLib::StringList& values,
                TagLib::String::Type encoding = TagLib::String::UTF16) {
    tag->removeFrames(id);
    if (values.isEmpty()) return;
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, encoding);
    frame->setText(values);
    tag->addFrame(frame);
}

// The comment the user sees is the comments frames without a description
// (or described "Comment"), as the player reads it; frames other programs
// keep under a description (an encoder's loudness values) are not the
// user's and stay.
TagLib::ID3v2::CommentsFrame* plainComment(TagLib::ID3v2::Tag* tag) {
    for (TagLib::ID3v2::Frame* frame : tag->frameList("COMM")) {
        auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
        if (comment &&
            (comment->description().isEmpty() || comment->description().upper() == "COMMENT"))
            return comment;
    }
    return nullptr;
}

// Some writers (ffmpeg among them) keep the comment in a user text frame
// described "comment", which readers (the player too) take for the comment.
TagLib::ID3v2::UserTextIdentificationFrame* userTextComment(TagLib::ID3v2::Tag* tag) {
    for (TagLib::ID3v2::Frame* frame : tag->frameList("TXXX")) {
        auto* text = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        if (text && text->description().upper() == "COMMENT") return text;
    }
    return nullptr;
}

void setId3Comment(TagLib::ID3v2::Tag* tag, const TagLib::String& value) {
    while (TagLib::ID3v2::CommentsFrame* old = plainComment(tag)) tag->removeFrame(old);
    while (TagLib::ID3v2::UserTextIdentificationFrame* old = userTextComment(tag))
        tag->removeFrame(old);
    if (value.isEmpty()) return;
    auto* frame = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF16);
    frame->setLanguage("eng");
    frame->setText(value);
    tag->addFrame(frame);
}

// The file's audio length, or -1 when TagLib cannot read the file whole
// (no audio stream, or an MPEG file without a frame after its tag).
int audioLengthMs(TagLib::File& file) {
    if (!file.isValid() || file.audioProperties() == nullptr) return -1;
    return file.audioProperties()->lengthInMilliseconds();
}

// The set's fields into the ID3v2 tag saved as `version`, the added images
// after its own. Only a 2.4 tag holds several values in a text frame; in a
// 2.3 tag the values stay one text, joined: 2.3 has no separator readers
// agree on ("/" is in names such as "AC/DC", and readers of 2.3 show only
// the first of values the 2.4 way), and the joined text is shown whole by
// every reader and reads back as the same whole value.
void setMpegValues(TagLib::ID3v2::Tag* tag, const StoredTrack& track, TagFields fields,
                   const std::vector<Image>& images, TagLib::ID3v2::Version version) {
    const bool several = version == TagLib::ID3v2::v4;
    // As the tag's own setters write them: Latin-1 where the text allows.
    const TagLib::String::Type plain =
        TagLib::ID3v2::FrameFactory::instance()->defaultTextEncoding();
    if (has(fields, kTagName)) tag->setTitle(text(track.name));
    if (has(fields, kTagArtist)) setId3Text(tag, "TPE1", valuesOf(track.artist, several), plain);
    if (has(fields, kTagAlbum)) tag->setAlbum(text(track.album));
    if (has(fields, kTagGenre)) setId3Text(tag, "TCON", valuesOf(track.genre, several), plain);
    if (has(fields, kTagComment)) setId3Comment(tag, text(track.comment));
    if (has(fields, kTagYear))
        tag->setYear(track.year > 0 ? static_cast<unsigned int>(track.year) : 0);
    if (has(fields, kTagAlbumArtist)) setId3Text(tag, "TPE2", valuesOf(track.albumArtist, several));
    if (has(fields, kTagComposer)) setId3Text(tag, "TCOM", valuesOf(track.composer, several));
    // No number and no count: no frame (one holding "" would be a field the
    // file never had).
    if (has(fields, kTagTrackNumber | kTagTrackCount))
        setId3Text(tag, "TRCK", valuesOf(numberInSet(track.trackNumber, track.trackCount), false));
    if (has(fields, kTagDiscNumber | kTagDiscCount))
        setId3Text(tag, "TPOS", valuesOf(numberInSet(track.discNumber, track.discCount), false));
    bool first = tag->frameList("APIC").isEmpty();
    for (const Image& image : images) {
        auto* picture = new TagLib::ID3v2::AttachedPictureFrame();
        picture->setMimeType(image.png ? "image/png" : image.bmp ? "image/bmp" : "image/jpeg");
        picture->setType(first ? TagLib::ID3v2::AttachedPictureFrame::FrontCover
                               : TagLib::ID3v2::AttachedPictureFrame::Other);
        picture->setPicture(image.data);
        tag->addFrame(picture);
        first = false;
    }
}

void setApeText(TagLib::APE::Tag* tag, const char* key, const TagLib::String& value) {
    if (value.isEmpty())
        tag->removeItem(key);
    else
        tag->addValue(key, value, true);
}

// An ID3v1 or APE tag already in the file takes the written fields as well
// (as far as it has room for them); none is added.
void keepOtherTagsInStep(TagLib::MPEG::File& file, const StoredTrack& track, TagFields fields) {
    std::vector<TagLib::Tag*> tags;
    if (file.hasID3v1Tag()) tags.push_back(file.ID3v1Tag());
    if (file.hasAPETag()) tags.push_back(file.APETag());
    for (TagLib::Tag* tag : tags) {
        if (tag == nullptr) continue;
        if (has(fields, kTagName)) tag->setTitle(text(track.name));
        if (has(fields, kTagArtist)) tag->setArtist(text(track.artist));
        if (has(fields, kTagAlbum)) tag->setAlbum(text(track.album));
        if (has(fields, kTagGenre)) tag->setGenre(text(track.genre));
        if (has(fields, kTagComment)) tag->setComment(text(track.comment));
        if (has(fields, kTagYear))
            tag->setYear(track.year > 0 ? static_cast<unsigned int>(track.year) : 0);
        if (has(fields, kTagTrackNumber))
            tag->setTrack(track.trackNumber > 0 ? static_cast<unsigned int>(track.trackNumber) : 0);
    }
    if (TagLib::APE::Tag* ape = file.hasAPETag() ? file.APETag() : nullptr) {
        if (has(fields, kTagAlbumArtist)) setApeText(ape, "ALBUM ARTIST", text(track.albumArtist));
        if (has(fields, kTagComposer)) setApeText(ape, "COMPOSER", text(track.composer));
        if (has(fields, kTagTrackNumber | kTagTrackCount))
            setApeText(ape, "TRACK",
                       TagLib::String(numberInSet(track.trackNumber, track.trackCount)));
        if (has(fields, kTagDiscNumber | kTagDiscCount))
            setApeText(ape, "DISC", TagLib::String(numberInSet(track.discNumber, track.discCount)));
    }
}

// The ID3v2 version a tag is saved in: the one it was read in, as far as
// the tag library writes it. Saving a 2.4 tag as 2.3 would drop the frames
// 2.3 lacks (sort orders, mood, release time, relative volume).
TagLib::ID3v2::Version versionToSave(TagLib::ID3v2::Tag* tag) {
    return tag->header()->majorVersion() >= 4 ? TagLib::ID3v2::v4 : TagLib::ID3v2::v3;
}

bool setMpegTags(TagLib::MPEG::File& file, const StoredTrack& track, TagFields fields,
                 const std::vector<Image>& images) {
    // Readers take an MP3's ID3v2 tag alone once it has one: an ID3v2 tag
    // new to a file whose values are in an ID3v1 or APE tag starts with
    // those values, or a write of one field would hide all the others.
    const bool fresh = !file.hasID3v2Tag();
    const bool seed = fresh && (file.hasAPETag() || file.hasID3v1Tag());
    const TagLib::PropertyMap others = seed ? file.properties() : TagLib::PropertyMap();
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    if (seed) tag->setProperties(others);
    const TagLib::ID3v2::Version version = fresh ? TagLib::ID3v2::v3 : versionToSave(tag);
    setMpegValues(tag, track, fields, images, version);
    keepOtherTagsInStep(file, track, fields);
    return file.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone, version,
                     TagLib::File::DoNotDuplicate);
}

void setMp4Text(TagLib::MP4::Tag* tag, const char* key, const TagLib::StringList& values) {
    if (values.isEmpty())
        tag->removeItem(key);
    else
        tag->setItem(key, values);
}

// An MP4 text item holds several values.
TagLib::StringList mp4Values(const std::optional<std::string>& value) {
    return valuesOf(value, true);
}
TagLib::StringList mp4Text(const std::optional<std::string>& value) {
    return valuesOf(value, false);
}

void setMp4Pair(TagLib::MP4::Tag* tag, const char* key, std::int32_t number, std::int32_t count) {
    if (number <= 0 && count <= 0)
        tag->removeItem(key);
    else
        tag->setItem(key, TagLib::MP4::Item(number > 0 ? number : 0, count > 0 ? count : 0));
}

bool setMp4Tags(TagLib::MP4::File& file, const StoredTrack& track, TagFields fields,
                const std::vector<Image>& images) {
    TagLib::MP4::Tag* tag = file.tag();
    if (tag == nullptr) return false;
    if (has(fields, kTagName)) setMp4Text(tag, "\251nam", mp4Text(track.name));
    if (has(fields, kTagArtist)) setMp4Text(tag, "\251ART", mp4Values(track.artist));
    if (has(fields, kTagAlbumArtist)) setMp4Text(tag, "aART", mp4Values(track.albumArtist));
    if (has(fields, kTagAlbum)) setMp4Text(tag, "\251alb", mp4Text(track.album));
    if (has(fields, kTagComposer)) setMp4Text(tag, "\251wrt", mp4Values(track.composer));
    if (has(fields, kTagComment)) setMp4Text(tag, "\251cmt", mp4Text(track.comment));
    if (has(fields, kTagGenre)) {
        // A numbered genre from older writers would shadow the text one.
        tag->removeItem("gnre");
        setMp4Text(tag, "\251gen", mp4Values(track.genre));
    }
    if (has(fields, kTagYear))
        setMp4Text(tag, "\251day",
                   track.year > 0 ? TagLib::StringList(TagLib::String::number(track.year))
                                  : TagLib::StringList());
    if (has(fields, kTagTrackNumber | kTagTrackCount))
        setMp4Pair(tag, "trkn", track.trackNumber, track.trackCount);
    if (has(fields, kTagDiscNumber | kTagDiscCount))
        setMp4Pair(tag, "disk", track.discNumber, track.discCount);
    if (!images.empty()) {
        TagLib::MP4::CoverArtList covers;
        if (tag->contains("covr")) covers = tag->item("covr").toCoverArtList();
        for (const Image& image : images) {
            const auto format = image.png   ? TagLib::MP4::CoverArt::PNG
                                : image.bmp ? TagLib::MP4::CoverArt::BMP
                                            : TagLib::MP4::CoverArt::JPEG;
            covers.append(TagLib::MP4::CoverArt(format, image.data));
        }
        tag->setItem("covr", TagLib::MP4::Item(covers));
    }
    return file.save();
}

// The regular file a location names, following a link: the file the link
// names is written and the link stays. Empty when there is none.
std::string fileOf(const std::string& location) {
    struct stat info {};
    if (::lstat(location.c_str(), &info) != 0) return {};
    if (S_ISREG(info.st_mode)) return location;
    if (!S_ISLNK(info.st_mode)) return {};
    std::error_code ec;
    const fs::path target = fs::canonical(location, ec);
    return !ec && fs::is_regular_file(target, ec) ? target.string() : std::string();
}

HRESULT refuse(std::string* reason, HRESULT result, const std::string& why) {
    if (reason) *reason = why;
    return result;
}

// A refusal for the failed system call whose errno is `error`.
HRESULT refuseFor(std::string* reason, int error, const std::string& what) {
    return refuse(reason, hresultFromErrno(error), what + ": " + systemReason(error));
}

// What a tag write leaves as it was: the audio's length and the bytes that
// are not tags. A copy cut short (a disk that took no more) reads back with
// fewer bytes even where its headers still promise the whole length.
struct Untouched {
    int lengthMs = -1;
    long long mediaBytes = -1;
    bool operator==(const Untouched& o) const {
        return lengthMs == o.lengthMs && mediaBytes == o.mediaBytes;
    }
};

long long mpegMediaBytes(TagLib::MPEG::File& file) {
    const long first = file.firstFrameOffset();
    if (first < 0) return -1;
    long long end = file.length();
    if (file.hasID3v1Tag()) end -= 128;
    if (file.hasAPETag() && file.APETag()->footer())
        end -= file.APETag()->footer()->completeTagSize();
    return end - first;
}

// The MP4 file's top-level boxes, read here: they must cover the file
// exactly; the media data is the sum of the "mdat" boxes.
long long mp4MediaBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const long long size = in.tellg();
    long long at = 0, media = 0;
    while (at < size) {
        unsigned char head[16];
        in.seekg(at);
        if (!in.read(reinterpret_cast<char*>(head), 8)) return -1;
        long long box =
            (static_cast<long long>(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        if (box == 1) {
            if (!in.read(reinterpret_cast<char*>(head + 8), 8)) return -1;
            box = 0;
            for (int i = 8; i < 16; ++i) box = (box << 8) | head[i];
        } else if (box == 0) {
            box = size - at;
        }
        if (box < 8 || box > size - at) return -1;
        if (std::string(reinterpret_cast<char*>(head + 4), 4) == "mdat") media += box;
        at += box;
    }
    return media;
}

Untouched untouchedOf(TagLib::MPEG::File& file) {
    return {audioLengthMs(file), mpegMediaBytes(file)};
}

// The tag library's stream over the open file `fd`, through a duplicate of
// the descriptor (the stream closes what it is given); null when there is
// none (`error`: why).
std::unique_ptr<TagLib::FileStream> streamOf(int fd, bool readOnly, int* error) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        *error = errno;
        return nullptr;
    }
    auto stream = std::make_unique<TagLib::FileStream>(own, readOnly);
    if (stream->isOpen()) return stream;
    *error = EIO;
    ::close(own);
    return nullptr;
}

// The most a write can grow the tags by: each image with its frame or
// atom, each text in UTF-16 in each tag kind that takes it, the padding the
// tag library gives a grown ID3v2 tag, and a margin.
std::uint64_t mostGrowth(const StoredTrack& track, const std::vector<Image>& images) {
    std::uint64_t bytes = 16 * 1024;
    for (const Image& image : images) bytes += image.data.size() + 1024;
    for (const auto* value : {&track.name, &track.artist, &track.albumArtist, &track.album,
                              &track.genre, &track.composer, &track.comment})
        if (*value) bytes += 4 * (*value)->size() + 256;
    return bytes;
}

// Room on the copy's disk for what the tag library is about to add to the
// copy open at `fd`: `bytes` written past its end, and cut away again. The
// tag library's stream drops write errors: a full disk must say so here,
// or it shows only as a copy that does not read back. 0, or the errno of
// the write that failed.
int makeRoom(int fd, std::uint64_t bytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return errno;
    const std::string zeros(64 * 1024, '\0');
    int error = 0;
    for (std::uint64_t at = 0; at < bytes && error == 0; at += zeros.size()) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), bytes - at));
        if (!writeAll(fd, zeros.data(), piece, static_cast<std::uint64_t>(info.st_size) + at))
            error = errno != 0 ? errno : EIO;
    }
    while (::ftruncate(fd, info.st_size) != 0)
        if (errno != EINTR) return error != 0 ? error : errno;
    return error;
}

// Writes the tags into the copy open at `fd` (named `path`); what the
// write must leave as it was, or lengthMs -1 when the copy cannot be read
// whole or the write failed (`error`: the errno of a system call that
// failed, 0 when none did).
Untouched writeTags(int fd, const std::string& path, MediaKind kind, const StoredTrack& track,
                    TagFields fields, const std::vector<Image>& images, int* error) {
    const std::unique_ptr<TagLib::FileStream> stream = streamOf(fd, false, error);
    if (!stream) return Untouched{};
    std::uint64_t room = mostGrowth(track, images);
    if (kind == MediaKind::kMpeg) {
        TagLib::MPEG::File file(stream.get(), TagLib::ID3v2::FrameFactory::instance(), true);
        const Untouched before = untouchedOf(file);
        if (before.lengthMs < 0 || before.mediaBytes < 0) return Untouched{};
        // A new ID3v2 tag starts with the values of an APE tag (setMpegTags).
        if (!file.hasID3v2Tag() && file.hasAPETag() && file.APETag()->footer())
            room += 2 * std::uint64_t{file.APETag()->footer()->completeTagSize()};
        *error = makeRoom(fd, room);
        return *error == 0 && setMpegTags(file, track, fields, images) ? before : Untouched{};
    }
    const long long media = mp4MediaBytes(path);
    TagLib::MP4::File file(stream.get(), true);
    const Untouched before{audioLengthMs(file), media};
    if (before.lengthMs < 0 || before.mediaBytes < 0) return Untouched{};
    *error = makeRoom(fd, room);
    return *error == 0 && setMp4Tags(file, track, fields, images) ? before : Untouched{};
}

// A number and its count from "n", "n/count" or "/count".
void readNumberInSet(const TagLib::PropertyMap& properties, const char* key, std::int32_t* number,
                     std::int32_t* count) {
    *number = *count = 0;
    const auto it = properties.find(key);
    if (it == properties.end() || it->second.isEmpty()) return;
    const std::string value = it->second.front().to8Bit(true);
    const auto clamp = [](long v) {
        return static_cast<std::int32_t>(v < 0 ? 0 : v > 9999 ? 9999 : v);
    };
    *number = clamp(std::strtol(value.c_str(), nullptr, 10));
    const size_t slash = value.find('/');
    if (slash != std::string::npos)
        *count = clamp(std::strtol(value.c_str() + slash + 1, nullptr, 10));
}

// The values the player keeps of the tags' properties into `track`: each
// text property's values joined (a field without one cleared), the year,
// and the numbers in set.
void takeValues(const TagLib::PropertyMap& properties, StoredTrack* track) {
    const auto textOf = [&properties](const char* key) -> std::optional<std::string> {
        const auto it = properties.find(key);
        std::string joined;
        if (it != properties.end())
            for (const TagLib::String& value : it->second) {
                if (value.isEmpty()) continue;
                if (!joined.empty()) joined += kValueSeparator;
                joined += value.to8Bit(true);
            }
        if (joined.empty()) return std::nullopt;
        return joined;
    };
    track->name = textOf("TITLE");
    track->artist = textOf("ARTIST");
    track->albumArtist = textOf("ALBUMARTIST");
    track->album = textOf("ALBUM");
    track->genre = textOf("GENRE");
    track->composer = textOf("COMPOSER");
    track->comment = textOf("COMMENT");
    const std::string date = textOf("DATE").value_or("");
    const long year = std::strtol(date.substr(0, 4).c_str(), nullptr, 10);
    track->year = year > 0 && year <= 9999 ? static_cast<std::int32_t>(year) : 0;
    readNumberInSet(properties, "TRACKNUMBER", &track->trackNumber, &track->trackCount);
    readNumberInSet(properties, "DISCNUMBER", &track->discNumber, &track->discCount);
}

// Reads `path` back: whole, with its audio untouched and the written fields
// holding the values just written, as the player reads them.
// `withAudio`: the audio's length is read and compared as well (a write
// that rewrote the file); a write in place touched the tag's own bytes only,
// and the media bytes' place and size tell it left them.
bool readsBack(const std::string& path, MediaKind kind, const StoredTrack& track, TagFields fields,
               const Untouched& before, bool withAudio = true) {
    Untouched after;
    TagLib::PropertyMap properties;
    if (kind == MediaKind::kMpeg) {
        TagLib::MPEG::File mpeg(path.c_str(), withAudio);
        after = withAudio ? untouchedOf(mpeg) : Untouched{before.lengthMs, mpegMediaBytes(mpeg)};
        // The ID3v2 tag alone, as readers take it (none: the write emptied it).
        if (mpeg.ID3v2Tag()) properties = mpeg.ID3v2Tag()->properties();
    } else {
        TagLib::MP4::File mp4(path.c_str(), true);
        after = {audioLengthMs(mp4), mp4MediaBytes(path)};
        if (mp4.tag() == nullptr) return false;
        properties = mp4.tag()->properties();
    }
    if (!(after == before)) return false;
    StoredTrack read;
    takeValues(properties, &read);
    const auto holds = [fields](TagFields field, bool same) { return !has(fields, field) || same; };
    // The player keeps no empty texts, nor numbers below 0.
    const auto kept = [](const std::optional<std::string>& value) {
        return value && !value->empty() ? value : std::nullopt;
    };
    const auto number = [](std::int32_t value) { return value > 0 ? value : 0; };
    return holds(kTagName, read.name == kept(track.name)) &&
           holds(kTagArtist, read.artist == kept(track.artist)) &&
           holds(kTagAlbumArtist, read.albumArtist == kept(track.albumArtist)) &&
           holds(kTagAlbum, read.album == kept(track.album)) &&
           holds(kTagGenre, read.genre == kept(track.genre)) &&
           holds(kTagComposer, read.composer == kept(track.composer)) &&
           holds(kTagComment, read.comment == kept(track.comment)) &&
           holds(kTagYear, read.year == number(track.year)) &&
           holds(kTagTrackNumber, read.trackNumber == number(track.trackNumber)) &&
           holds(kTagTrackCount, read.trackCount == number(track.trackCount)) &&
           holds(kTagDiscNumber, read.discNumber == number(track.discNumber)) &&
           holds(kTagDiscCount, read.discCount == number(track.discCount));
}

enum class InPlace { kWritten, kNotHere, kRefused };

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The MP3's new ID3v2 tag written over its old one, as TagLib itself saves a
// tag that fits the old tag's place with its padding; the audio is never
// moved. Only a file whose tags are an ID3v2 tag at its start qualifies (an
// ID3v1 or APE tag, a tag that grows, or a tag that empties takes the copy):
// those bytes are all the write changes. Their old content is journalled
// and synced before the first is overwritten, and the new ones are synced
// before the entry is cleared, so that a crash or a power cut leaves
// the old tag or the new one, or a journal that puts the old one back.
InPlace writeMpegInPlace(const std::string& path, const StoredTrack& track, TagFields fields,
                         const std::vector<Image>& images, MediaWriteJournal& journal,
                         std::string* reason, HRESULT* refused, FileIdentity* written) {
    const Descriptor fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) return InPlace::kNotHere;
    Untouched before;
    std::string oldBytes, newBytes;
    {
        // The tag read from the file opened here, whatever took its path since.
        int error = 0;
        const std::unique_ptr<TagLib::FileStream> stream = streamOf(fd.get(), true, &error);
        if (!stream) return InPlace::kNotHere;
        // Without its audio's length: the write leaves the audio's bytes
        // alone, and a file without a frame after its tag goes to the copy,
        // which reads it whole or refuses it.
        TagLib::MPEG::File file(stream.get(), TagLib::ID3v2::FrameFactory::instance(), false);
        before = Untouched{0, mpegMediaBytes(file)};
        if (!file.isValid() || before.mediaBytes < 0 || !file.hasID3v2Tag() || file.hasID3v1Tag() ||
            file.hasAPETag())
            return InPlace::kNotHere;
        TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
        const unsigned int oldSize = tag->header()->completeTagSize();
        char head[3] = {};
        if (::pread(fd.get(), head, 3, 0) != 3 || std::string(head, 3) != "ID3" ||
            static_cast<long>(oldSize) > file.firstFrameOffset())
            return InPlace::kNotHere;
        setMpegValues(tag, track, fields, images, versionToSave(tag));
        if (tag->isEmpty()) return InPlace::kNotHere;
        const TagLib::ByteVector rendered = tag->render(versionToSave(tag));
        if (rendered.size() > oldSize || rendered.size() < 10 || (rendered[5] & 0x50) != 0)
            return InPlace::kNotHere;  // 0x50: an extended header or a footer
        newBytes.assign(rendered.data(), rendered.size());
        // A tag that shrank keeps the old one's place: more padding (zeros),
        // where the tag library would rewrite the whole file to shed it.
        // Without an extended header or footer, the size is in bytes 6-9.
        if (newBytes.size() < oldSize) {
            newBytes.resize(oldSize, '\0');
            const unsigned int body = oldSize - 10;
            for (int i = 0; i < 4; ++i)
                newBytes[static_cast<size_t>(6 + i)] =
                    static_cast<char>((body >> (7 * (3 - i))) & 0x7F);
        }
        oldBytes.assign(oldSize, '\0');
        if (::pread(fd.get(), oldBytes.data(), oldSize, 0) != static_cast<ssize_t>(oldSize))
            return InPlace::kNotHere;
    }
    if (!journal.hold(path, fd.get(), 0, oldBytes, newBytes)) {
        if (succeeded(journal.failure())) return InPlace::kNotHere;
        // Not noted, not touched: a copy could not be noted either.
        *refused = refuse(reason, journal.failure(), "cannot note the write of " + path);
        return InPlace::kRefused;
    }
    killPointAfter("MediaFile::journalEntry");
    int error = 0;
    if (!writeAll(fd.get(), newBytes.data(), newBytes.size(), 0))
        error = errno != 0 ? errno : EIO;
    else if (::fdatasync(fd.get()) != 0)
        error = errno;
    if (error != 0 || !readsBack(path, MediaKind::kMpeg, track, fields, before, false)) {
        // The journal keeps the old tag for the next opening when it cannot
        // go back now.
        const std::string why = error != 0 ? "cannot write the tags of " + path
                                           : "the tags written into " + path + " do not read back";
        if (writeAll(fd.get(), oldBytes.data(), oldBytes.size(), 0) && ::fdatasync(fd.get()) == 0) {
            journal.release();
            *refused = error != 0 ? refuseFor(reason, error, why) : refuse(reason, kE_FAIL, why);
        } else {
            const int putBackError = errno != 0 ? errno : EIO;
            journal.refuse();
            *refused = refuse(
                reason, hresultFromErrno(error != 0 ? error : putBackError),
                why + (error != 0 ? ": " + systemReason(error) : std::string()) +
                    "; nor can its old tag be put back (" + systemReason(putBackError) +
                    "): the file is left torn until the player mends it, at its next write or at " +
                    "the player's next opening");
        }
        return InPlace::kRefused;
    }
    if (written) *written = identityOfOpen(fd.get());
    killPointAfter("MediaFile::writeInPlace");
    journal.release();
    return InPlace::kWritten;
}

// Writes the tags into a copy of `path` beside it, reads it back, syncs it
// and puts it in the file's place; the folder is synced after.
HRESULT writeByCopy(const std::string& path, MediaKind kind, const StoredTrack& track,
                    TagFields fields, const std::vector<Image>& images, std::string* reason,
                    FileIdentity* written, MediaFileLock* placed) {
    const std::string copy = mediaWriteCopyOf(path);
    if (const int error = copyWhole(path, copy)) {
        std::remove(copy.c_str());
        return refuseFor(reason, error, "cannot copy " + path);
    }
    const auto drop = [&copy] { std::remove(copy.c_str()); };
    const int fd = ::open(copy.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        drop();
        return refuseFor(reason, error, "cannot open the copy of " + path);
    }
    int error = 0;
    const Untouched before = writeTags(fd, copy, kind, track, fields, images, &error);
    if (error == 0 && before.lengthMs >= 0 && ::fsync(fd) != 0) error = errno;
    FileIdentity identity = identityOfOpen(fd);
    ::close(fd);
    if (error != 0) {
        drop();
        return refuseFor(reason, error, "cannot write the tags of " + path);
    }
    if (before.lengthMs < 0) {
        drop();
        return refuse(reason, kE_FAIL, "cannot read " + path + " whole, or write its tags");
    }
    if (!readsBack(copy, kind, track, fields, before)) {
        drop();
        return refuse(reason, kE_FAIL,
                      "the tags written into the copy of " + path + " do not read back");
    }
    killPointAfter("MediaFile::copyWritten");
    // The file that takes the path is held from before it does, as the file
    // it replaces is: no other opening takes the write for a dead one's, or
    // writes the file, before this write is recorded.
    if (placed)
        *placed =
            MediaFileLock(copy, MediaFileLock::Mode::kExclusive, std::chrono::milliseconds(0));
    if (std::rename(copy.c_str(), path.c_str()) != 0) {
        error = errno;
        drop();
        return refuseFor(reason, error, "cannot replace " + path);
    }
    // The file is replaced: a folder that cannot be synced now is not a
    // refusal (the write happened), only said.
    if (const int unsynced = syncFolderOf(path))
        std::fprintf(stderr, "stand-in player: cannot sync the folder of %s: %s\n", path.c_str(),
                     systemReason(unsynced).c_str());
    // The rename moved the file's change time: the identity is the one it
    // has in its place (the copy's as written, when another file took the
    // place meanwhile: then it is read again).
    if (written) {
        const FileIdentity placed = identityOf(path);
        *written =
            placed.device == identity.device && placed.inode == identity.inode ? placed : identity;
    }
    return kS_OK;
}

}  // namespace

bool carriesTags(const std::string& location) {
    return kindOf(location) != MediaKind::kNone;
}

std::string taggedFileOf(const StoredTrack& track) {
    if (track.kind != kTrackKindFile || track.location.empty() || !carriesTags(track.location))
        return std::string();
    return fileOf(track.location);
}

std::string mediaWriteCopyOf(const std::string& file) {
    return file + ".kvwrite";
}

bool readMediaFile(const std::string& file, StoredTrack* track) {
    TagLib::PropertyMap properties;
    const MediaKind kind = kindOf(file);
    // Only a file that reads whole: noise in a media file's name has no
    // tags to take.
    if (kind == MediaKind::kMpeg) {
        TagLib::MPEG::File media(file.c_str(), true);
        const Untouched whole = untouchedOf(media);
        if (whole.lengthMs < 0 || whole.mediaBytes < 0) return false;
        properties = media.properties();
    } else if (kind == MediaKind::kMp4) {
        TagLib::MP4::File media(file.c_str(), true);
        if (audioLengthMs(media) < 0 || mp4MediaBytes(file) < 0) return false;
        properties = media.properties();
    } else {
        return false;
    }
    takeValues(properties, track);
    // A file without a title shows its name, as players do; the track keeps
    // that the name is the file's, and whether its title was that name.
    const std::string fromFile = fs::path(file).stem().string();
    track->nameFromFile = !track->name;
    if (track->nameFromFile)
        track->fileNameWasTitle = false;
    else if (*track->name == fromFile)
        track->fileNameWasTitle = true;
    if (!track->name) track->name = fromFile;
    return true;
}

HRESULT checkMediaFile(const StoredTrack& track) {
    if (track.kind != kTrackKindFile || track.location.empty()) return kS_OK;
    if (kindOf(track.location) == MediaKind::kNone) return kS_OK;
    const std::string path = fileOf(track.location);
    if (path.empty()) return kS_OK;  // the write says it is gone
    const std::string folder = fs::path(path).parent_path().string();
    if (::access(path.c_str(), R_OK) != 0 || ::access(folder.c_str(), W_OK | X_OK) != 0) {
        const HRESULT refused = hresultFromErrno(errno);
        return refused == kE_ACCESSDENIED ? refused : kE_FAIL;
    }
    return kS_OK;
}

HRESULT writeMediaFile(const StoredTrack& track, const MediaWrite& write, std::string* reason,
                       MediaWriteJournal* journal, FileIdentity* written, MediaFileLock* placed) {
    if (track.kind != kTrackKindFile || track.location.empty()) return kS_OK;
    const MediaKind kind = kindOf(track.location);
    if (kind == MediaKind::kNone) return kS_OK;
    const std::string path = fileOf(track.location);
    if (path.empty()) {
        // Its drive not mounted, its folder or the file renamed, or never
        // there: values kept in the library only would be taken for the
        // file's, whether or not the player ever read it. The write fails.
        return refuse(reason, kE_FAIL, track.location + " is gone");
    }
    if (write.fields == 0 && write.addedImages.empty()) {
        if (written) *written = identityOf(path);
        return kS_OK;
    }
    if (journal != nullptr) {
        // A tag a write cut short left torn gets its old bytes back first: a
        // copy would carry the torn tag on.
        std::string problems;
        if (const int error = journal->mendBeforeWrite(path, &problems)) {
            while (!problems.empty() && problems.back() == '\n') problems.pop_back();
            return refuse(reason, hresultFromErrno(error),
                          path + " was left torn by a write cut short, and its old tag cannot be " +
                              "put back now (" + problems + "); its journal stays");
        }
        if (!problems.empty()) std::fprintf(stderr, "stand-in player: %s", problems.c_str());
    }
    std::vector<Image> images;
    std::string why;
    if (!readImages(write.addedImages, &images, &why)) return refuse(reason, kE_FAIL, why);
    // The name a file's name gives is no title: the file stays without one
    // (and shows that name anyway). Only that name: a name set since, with
    // the mark left on, is the user's title.
    StoredTrack values = track;
    if (values.nameFromFile && has(write.fields, kTagName) &&
        (values.name == fs::path(track.location).stem().string() ||
         values.name == fs::path(path).stem().string()))
        values.name.reset();
    if (kind == MediaKind::kMpeg && journal != nullptr) {
        HRESULT refused = kE_FAIL;
        const InPlace done = writeMpegInPlace(path, values, write.fields, images, *journal, reason,
                                              &refused, written);
        if (done == InPlace::kWritten) return kS_OK;
        if (done == InPlace::kRefused) return refused;
    }
    // What a kill would leave of the copy is noted before the copy is made.
    if (journal != nullptr) {
        if (const HRESULT noted = journal->holdCopy(path); failed(noted))
            return refuse(reason, noted, "cannot note the write of " + path);
    }
    return writeByCopy(path, kind, values, write.fields, images, reason, written, placed);
}

}  // namespace kv::player
