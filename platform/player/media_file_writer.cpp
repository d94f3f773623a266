// Tag writing through TagLib: over the old tag in the file itself when the
// new one fits its place (journalled first), else into a copy of the media
// file, which replaces the original only once it reads back whole with the
// values written.
#include "platform/player/media_file_writer.h"

#include <taglib/apefooter.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/player/kill_points.h"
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

TagLib::String text(const std::optional<std::string>& value) {
    return value ? TagLib::String(*value, TagLib::String::UTF8) : TagLib::String();
}

// "n" or "n/count", as both tag kinds' number-in-set frames hold them.
std::string numberInSet(std::int32_t number, std::int32_t count) {
    if (number <= 0 && count <= 0) return std::string();
    std::string out = std::to_string(number > 0 ? number : 0);
    if (count > 0) out += "/" + std::to_string(count);
    return out;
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

bool readImages(const StoredTrack& track, std::vector<Image>* images, std::string* reason) {
    for (const std::string& path : track.artworkFiles) {
        Image image;
        if (!readImage(path, &image)) {
            *reason = "cannot read the cover image " + path;
            return false;
        }
        images->push_back(std::move(image));
    }
    return true;
}

void setId3Text(TagLib::ID3v2::Tag* tag, const char* id, const TagLib::String& value) {
    tag->removeFrames(id);
    if (value.isEmpty()) return;
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF16);
    frame->setText(value);
    tag->addFrame(frame);
}

// The comment the user sees is the comments frame without a description;
// frames other programs keep under a description (an encoder's loudness
// values) are not the user's and stay.
TagLib::ID3v2::CommentsFrame* plainComment(TagLib::ID3v2::Tag* tag) {
    for (TagLib::ID3v2::Frame* frame : tag->frameList("COMM")) {
        auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
        if (comment && comment->description().isEmpty()) return comment;
    }
    return nullptr;
}

void setId3Comment(TagLib::ID3v2::Tag* tag, const TagLib::String& value) {
    while (TagLib::ID3v2::CommentsFrame* old = plainComment(tag)) tag->removeFrame(old);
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

void setMpegValues(TagLib::ID3v2::Tag* tag, const StoredTrack& track, const std::vector<Image>& images) {
    tag->setTitle(text(track.name));
    tag->setArtist(text(track.artist));
    tag->setAlbum(text(track.album));
    tag->setGenre(text(track.genre));
    setId3Comment(tag, text(track.comment));
    tag->setYear(track.year > 0 ? static_cast<unsigned int>(track.year) : 0);
    setId3Text(tag, "TPE2", text(track.albumArtist));
    setId3Text(tag, "TCOM", text(track.composer));
    setId3Text(tag, "TRCK", TagLib::String(numberInSet(track.trackNumber, track.trackCount)));
    setId3Text(tag, "TPOS", TagLib::String(numberInSet(track.discNumber, track.discCount)));
    tag->removeFrames("APIC");
    bool first = true;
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

bool setMpegTags(TagLib::MPEG::File& file, const StoredTrack& track, const std::vector<Image>& images) {
    setMpegValues(file.ID3v2Tag(true), track, images);
    // An ID3v1 or APE tag already in the file follows the new values; none is
    // added.
    return file.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone, TagLib::ID3v2::v3,
                     TagLib::File::DoNotDuplicate);
}

void setMp4Text(TagLib::MP4::Tag* tag, const char* key, const TagLib::String& value) {
    if (value.isEmpty())
        tag->removeItem(key);
    else
        tag->setItem(key, TagLib::StringList(value));
}

void setMp4Pair(TagLib::MP4::Tag* tag, const char* key, std::int32_t number, std::int32_t count) {
    if (number <= 0 && count <= 0)
        tag->removeItem(key);
    else
        tag->setItem(key, TagLib::MP4::Item(number > 0 ? number : 0, count > 0 ? count : 0));
}

bool setMp4Tags(TagLib::MP4::File& file, const StoredTrack& track, const std::vector<Image>& images) {
    TagLib::MP4::Tag* tag = file.tag();
    if (tag == nullptr) return false;
    setMp4Text(tag, "\251nam", text(track.name));
    setMp4Text(tag, "\251ART", text(track.artist));
    setMp4Text(tag, "aART", text(track.albumArtist));
    setMp4Text(tag, "\251alb", text(track.album));
    setMp4Text(tag, "\251wrt", text(track.composer));
    setMp4Text(tag, "\251cmt", text(track.comment));
    // A numbered genre from older writers would shadow the text one.
    tag->removeItem("gnre");
    setMp4Text(tag, "\251gen", text(track.genre));
    setMp4Text(tag, "\251day",
               track.year > 0 ? TagLib::String::number(track.year) : TagLib::String());
    setMp4Pair(tag, "trkn", track.trackNumber, track.trackCount);
    setMp4Pair(tag, "disk", track.discNumber, track.discCount);
    if (images.empty()) {
        tag->removeItem("covr");
    } else {
        TagLib::MP4::CoverArtList covers;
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

HRESULT refuse(std::string* reason, const std::string& why) {
    if (reason) *reason = why;
    return kE_FAIL;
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
        long long box = (static_cast<long long>(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) |
                        head[3];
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

Untouched untouchedOf(TagLib::MPEG::File& file) { return {audioLengthMs(file), mpegMediaBytes(file)}; }

// Writes the tags into `path`; what the write must leave as it was, or
// lengthMs -1 when the file cannot be read whole or the write failed.
Untouched writeTags(const std::string& path, MediaKind kind, const StoredTrack& track,
                    const std::vector<Image>& images) {
    if (kind == MediaKind::kMpeg) {
        TagLib::MPEG::File file(path.c_str(), true);
        const Untouched before = untouchedOf(file);
        if (before.lengthMs < 0 || before.mediaBytes < 0) return {};
        return setMpegTags(file, track, images) ? before : Untouched{};
    }
    const long long media = mp4MediaBytes(path);
    TagLib::MP4::File file(path.c_str(), true);
    const Untouched before{audioLengthMs(file), media};
    if (before.lengthMs < 0 || before.mediaBytes < 0) return {};
    return setMp4Tags(file, track, images) ? before : Untouched{};
}

// Reads `path` back: whole, with its audio untouched and the values just
// written.
bool readsBack(const std::string& path, MediaKind kind, const StoredTrack& track,
               const Untouched& before) {
    std::unique_ptr<TagLib::File> file;
    TagLib::Tag* tag = nullptr;
    Untouched after;
    if (kind == MediaKind::kMpeg) {
        auto mpeg = std::make_unique<TagLib::MPEG::File>(path.c_str(), true);
        after = untouchedOf(*mpeg);
        tag = mpeg->ID3v2Tag();
        file = std::move(mpeg);
    } else {
        auto mp4 = std::make_unique<TagLib::MP4::File>(path.c_str(), true);
        after = {audioLengthMs(*mp4), mp4MediaBytes(path)};
        tag = mp4->tag();
        file = std::move(mp4);
    }
    if (!(after == before) || tag == nullptr) return false;
    TagLib::String comment = tag->comment();
    if (kind == MediaKind::kMpeg) {
        const auto* plain = plainComment(static_cast<TagLib::ID3v2::Tag*>(tag));
        comment = plain ? plain->text() : TagLib::String();
    }
    return tag->title() == text(track.name) && tag->artist() == text(track.artist) &&
           tag->album() == text(track.album) && tag->genre() == text(track.genre) &&
           comment == text(track.comment) &&
           tag->year() == static_cast<unsigned int>(track.year > 0 ? track.year : 0) &&
           tag->track() == static_cast<unsigned int>(track.trackNumber > 0 ? track.trackNumber : 0);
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
InPlace writeMpegInPlace(const std::string& path, const StoredTrack& track,
                         const std::vector<Image>& images, MediaWriteJournal& journal,
                         std::string* why) {
    const Descriptor fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) return InPlace::kNotHere;
    Untouched before;
    std::string oldBytes, newBytes;
    {
        TagLib::FileStream stream(path.c_str(), true);
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), true);
        before = untouchedOf(file);
        if (before.lengthMs < 0 || before.mediaBytes < 0 || !file.hasID3v2Tag() ||
            file.hasID3v1Tag() || file.hasAPETag())
            return InPlace::kNotHere;
        TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
        const unsigned int oldSize = tag->header()->completeTagSize();
        char head[3] = {};
        if (::pread(fd.get(), head, 3, 0) != 3 || std::string(head, 3) != "ID3" ||
            static_cast<long>(oldSize) > file.firstFrameOffset())
            return InPlace::kNotHere;
        setMpegValues(tag, track, images);
        if (tag->isEmpty()) return InPlace::kNotHere;
        const TagLib::ByteVector rendered = tag->render(TagLib::ID3v2::v3);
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
                newBytes[static_cast<size_t>(6 + i)] = static_cast<char>((body >> (7 * (3 - i))) & 0x7F);
        }
        oldBytes.assign(oldSize, '\0');
        if (::pread(fd.get(), oldBytes.data(), oldSize, 0) != static_cast<ssize_t>(oldSize))
            return InPlace::kNotHere;
    }
    if (!journal.hold(path, fd.get(), 0, oldBytes, newBytes)) return InPlace::kNotHere;
    killPointAfter("MediaFile::journalEntry");
    if (!writeAll(fd.get(), newBytes.data(), newBytes.size(), 0) || ::fdatasync(fd.get()) != 0 ||
        !readsBack(path, MediaKind::kMpeg, track, before)) {
        // The journal keeps the old tag for the next opening when it cannot
        // go back now.
        if (writeAll(fd.get(), oldBytes.data(), oldBytes.size(), 0) && ::fdatasync(fd.get()) == 0) {
            journal.release();
            *why = "cannot write the tags of " + path;
        } else {
            *why = "cannot write the tags of " + path + " nor put its old tag back (" +
                   std::strerror(errno) + "): the file is left torn until the player's next opening " +
                   "mends it";
            journal.refuse();
        }
        return InPlace::kRefused;
    }
    killPointAfter("MediaFile::writeInPlace");
    journal.release();
    return InPlace::kWritten;
}

}  // namespace

HRESULT checkMediaFile(const StoredTrack& track, bool* fileThere) {
    *fileThere = false;
    if (track.kind != kTrackKindFile || track.location.empty()) return kS_OK;
    if (kindOf(track.location) == MediaKind::kNone) return kS_OK;
    const std::string path = fileOf(track.location);
    if (path.empty()) return kS_OK;
    *fileThere = true;
    const std::string folder = fs::path(path).parent_path().string();
    const bool writable = ::access(path.c_str(), R_OK) == 0 &&
                          ::access(folder.c_str(), W_OK | X_OK) == 0;
    return writable ? kS_OK : kE_FAIL;
}

HRESULT writeMediaFile(const StoredTrack& track, bool fileWasThere, std::string* reason,
                       MediaWriteJournal* journal) {
    if (track.kind != kTrackKindFile || track.location.empty()) return kS_OK;
    const MediaKind kind = kindOf(track.location);
    if (kind == MediaKind::kNone) return kS_OK;
    const std::string path = fileOf(track.location);
    if (path.empty()) {
        if (fileWasThere) return refuse(reason, track.location + " is gone");
        return kS_OK;
    }
    std::error_code ec;
    std::vector<Image> images;
    std::string why;
    if (!readImages(track, &images, &why)) return refuse(reason, why);
    if (kind == MediaKind::kMpeg && journal != nullptr) {
        const InPlace done = writeMpegInPlace(path, track, images, *journal, &why);
        if (done == InPlace::kWritten) return kS_OK;
        if (done == InPlace::kRefused) return refuse(reason, why);
    }

    const std::string copy = path + ".kvwrite";
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fs::remove(copy, ec);
        return refuse(reason, "cannot copy " + path);
    }
    const Untouched before = writeTags(copy, kind, track, images);
    if (before.lengthMs < 0 || !readsBack(copy, kind, track, before)) {
        fs::remove(copy, ec);
        return refuse(reason, "cannot write the tags of " + path);
    }
    fs::rename(copy, path, ec);
    if (ec) {
        fs::remove(copy, ec);
        return refuse(reason, "cannot replace " + path);
    }
    return kS_OK;
}

}  // namespace kv::player
