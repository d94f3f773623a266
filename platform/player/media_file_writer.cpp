// Tag writing through TagLib into a copy of the media file, which replaces
// the original only once it reads back whole.
#include "platform/player/media_file_writer.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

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

// Reads the file's audio stream description; false when TagLib cannot read
// the file whole. `lengthMs` is the audio's length, compared after a write.
bool readsWhole(const std::string& path, MediaKind kind, int* lengthMs) {
    std::unique_ptr<TagLib::File> file;
    if (kind == MediaKind::kMpeg)
        file = std::make_unique<TagLib::MPEG::File>(path.c_str(), true);
    else
        file = std::make_unique<TagLib::MP4::File>(path.c_str(), true);
    if (!file->isValid() || file->audioProperties() == nullptr) return false;
    if (kind == MediaKind::kMpeg) {
        auto* mpeg = static_cast<TagLib::MPEG::File*>(file.get());
        if (mpeg->firstFrameOffset() < 0) return false;
    }
    *lengthMs = file->audioProperties()->lengthInMilliseconds();
    return true;
}

bool writeMpeg(const std::string& path, const StoredTrack& track,
               const std::vector<Image>& images) {
    TagLib::MPEG::File file(path.c_str(), false);
    if (!file.isValid()) return false;
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    tag->setTitle(text(track.name));
    tag->setArtist(text(track.artist));
    tag->setAlbum(text(track.album));
    tag->setGenre(text(track.genre));
    tag->setComment(text(track.comment));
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

bool writeMp4(const std::string& path, const StoredTrack& track, const std::vector<Image>& images) {
    TagLib::MP4::File file(path.c_str(), false);
    if (!file.isValid() || file.tag() == nullptr) return false;
    TagLib::MP4::Tag* tag = file.tag();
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

HRESULT refuse(std::string* reason, const std::string& why) {
    if (reason) *reason = why;
    return kE_FAIL;
}

}  // namespace

HRESULT writeMediaFile(const StoredTrack& track, std::string* reason) {
    if (track.kind != kTrackKindFile || track.location.empty()) return kS_OK;
    const MediaKind kind = kindOf(track.location);
    if (kind == MediaKind::kNone) return kS_OK;
    const std::string& path = track.location;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return kS_OK;

    int lengthBefore = 0;
    if (!readsWhole(path, kind, &lengthBefore))
        return refuse(reason, "cannot read " + path + " whole");
    std::vector<Image> images;
    std::string why;
    if (!readImages(track, &images, &why)) return refuse(reason, why);

    const std::string copy = path + ".kvwrite";
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fs::remove(copy, ec);
        return refuse(reason, "cannot copy " + path);
    }
    const bool written =
        kind == MediaKind::kMpeg ? writeMpeg(copy, track, images) : writeMp4(copy, track, images);
    int lengthAfter = -1;
    if (!written || !readsWhole(copy, kind, &lengthAfter) || lengthAfter != lengthBefore) {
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
