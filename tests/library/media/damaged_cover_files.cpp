#include "tests/library/media/damaged_cover_files.h"

#include <cstdio>
#include <cstring>

#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/support/temp_home.h"

namespace kvtest {
namespace {

// A 96 x 96 test picture made by ffmpeg, in the format the name's
// extension gives; its bytes, or empty.
std::string makeCover(const std::string& path) {
    const int status =
        gnsdktest::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                               "-i", "testsrc=size=96x96:rate=1", "-frames:v", "1", path});
    return status == 0 ? readFile(path) : std::string();
}

// Where in the cover three bytes are changed; npos when the cover has no
// such place.
size_t damageOffset(const std::string& cover, bool png) {
    if (png) {
        // Inside the image data: its checksum no longer matches.
        const size_t idat = cover.find("IDAT");
        if (idat == std::string::npos || idat < 4) return std::string::npos;
        const unsigned char* size = reinterpret_cast<const unsigned char*>(cover.data()) + idat - 4;
        const size_t length = (size_t(size[0]) << 24) | (size[1] << 16) | (size[2] << 8) | size[3];
        return length < 8 || idat + 4 + length > cover.size() ? std::string::npos
                                                              : idat + 4 + length / 2;
    }
    // The first Huffman table's class and id byte and its first two counts,
    // after the marker FF C4 and its two length bytes.
    const size_t dht = cover.find("\xFF\xC4");
    return dht == std::string::npos || dht + 7 > cover.size() ? std::string::npos : dht + 4;
}

}  // namespace

const std::vector<DamagedCoverCase>& damagedCoverCases() {
    static const std::vector<DamagedCoverCase> cases = {
        {"m4a-jpeg", "m4a", "jpeg"},
        {"m4a-png", "m4a", "png"},
        {"mp3-jpeg", "mp3", "jpeg"},
        {"mp3-png", "mp3", "png"},
    };
    return cases;
}

std::string writeDamagedCoverFile(const std::string& wav, const std::string& out,
                                  const DamagedCoverCase& kind, const CoverFixtureTags& tags,
                                  bool damaged) {
    const bool png = std::strcmp(kind.cover, "png") == 0;
    const std::string coverPath = out + (png ? ".cover.png" : ".cover.jpg");
    const std::string cover = makeCover(coverPath);
    if (cover.empty()) return "ffmpeg made no cover";

    std::vector<std::string> args;
    if (std::strcmp(kind.container, "m4a") == 0) {
        // The cover goes into the "covr" item as it is.
        args = {"ffmpeg",
                "-nostdin",
                "-loglevel",
                "error",
                "-y",
                "-i",
                wav,
                "-i",
                coverPath,
                "-map",
                "0:a",
                "-map",
                "1",
                "-c:a",
                "aac",
                "-b:a",
                "64k",
                "-c:v",
                "copy",
                "-disposition:v",
                "attached_pic",
                "-metadata",
                "title=" + tags.title,
                "-metadata",
                "artist=" + tags.artist,
                "-metadata",
                "album=" + tags.album,
                "-metadata",
                "track=" + tags.track,
                out};
    } else {
        // lame writes an ID3v2 tag with the cover as its APIC frame.
        args = {"lame",    "--quiet",   "-b",   "96",       "--id3v2-only", "--tt",     tags.title,
                "--ta",    tags.artist, "--tl", tags.album, "--tn",         tags.track, "--ti",
                coverPath, wav,         out};
    }
    const bool written = gnsdktest::runProgram(args) == 0;
    std::remove(coverPath.c_str());
    if (!written) return "could not write " + out;
    if (!damaged) return {};

    std::string file = readFile(out);
    const size_t at = file.find(cover);
    if (at == std::string::npos) return "the cover is not stored as it was given in " + out;
    const size_t offset = damageOffset(cover, png);
    if (offset == std::string::npos) return "no place to damage in the cover";
    const unsigned char damage[3] = {0x4D, 0x55, 0xAA};
    for (size_t i = 0; i < 3; ++i) file[at + offset + i] ^= static_cast<char>(damage[i]);
    return writeFile(out, file) ? std::string() : "could not damage " + out;
}

}  // namespace kvtest
