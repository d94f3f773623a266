/*
 * Builds synthetic MP3 files for the ID3 read benchmark and writes them to disk. makeMp3 assembles
 * the frames with appendFrame, using latin1 and picture for frame bodies. It then puts an ID3
 * header before the frames, adds padding, and appends a short run of MPEG frames. Output is
 * deterministic per index i, so the same i always yields the same bytes. mp3Paths produces exactly
 * the names that makeMp3Files writes, so a process that did not make the files can still find
 * them.
 */
#include "bench/library/id3/mp3_files.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace id3bench {

namespace {

using Bytes = std::vector<unsigned char>;

void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// With syncsafe set, each byte carries 7 bits. For example, 200 becomes 00 00 01 48 (200>>7 = 1,
// 200&0x7F = 72), while the plain form is 00 00 00 C8.
Bytes sizeBytes(uint32_t v, bool syncsafe) {
    if (syncsafe) {
        return {Bytes::value_type((v >> 21) & 0x7F), Bytes::value_type((v >> 14) & 0x7F),
                Bytes::value_type((v >> 7) & 0x7F), Bytes::value_type(v & 0x7F)};
    }
    return {Bytes::value_type(v >> 24), Bytes::value_type(v >> 16), Bytes::value_type(v >> 8),
            Bytes::value_type(v)};
}

// Frame layout is a 4-byte id, a 4-byte size (syncsafe only for major 4), two zero flag bytes,
// then the body.
void appendFrame(Bytes& out, int major, const char* id, const std::string& body) {
    out.insert(out.end(), id, id + 4);
    append(out, sizeBytes(uint32_t(body.size()), major == 4));
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), body.begin(), body.end());
}

std::string latin1(const std::string& text) {
    // The leading zero byte is the ID3 text-encoding byte for ISO-8859-1.
    return std::string(1, '\0') + text;
}

// A front cover: a JPEG start and pseudo-random bytes.
std::string picture(int i) {
    // The explicit length of 14 keeps the embedded NULs. The bytes are the encoding byte, the MIME
    // type and its NUL, picture type 3, and an empty description's NUL.
    std::string body = std::string("\0image/jpeg\0\x03\0", 14) + "\xFF\xD8\xFF\xE0";
    // The seed depends on i, so each file's 48 KiB of bytes differ from every other file's.
    uint32_t state = uint32_t(i) * 2654435761u + 1;
    for (int n = 0; n < 48 * 1024; ++n) {
        state = state * 1664525u + 1013904223u;
        body.push_back(char(state >> 24));
    }
    return body;
}

Bytes makeMp3(const Mp3Shape& shape, int i) {
    const int v = shape.major;
    Bytes frames;
    appendFrame(frames, v, "TIT2", latin1("Track title number " + std::to_string(i)));
    appendFrame(frames, v, "TPE1", latin1("Artist " + std::to_string(i / 12)));
    appendFrame(frames, v, "TALB", latin1("Album " + std::to_string(i / 12)));
    // The explicit length of 21 keeps the NULs: encoding byte, description, NUL, value.
    appendFrame(frames, v, "TXXX", std::string("\0ALBUM ARTIST\0Various", 21));
    appendFrame(frames, v, "TPE2", latin1("Band " + std::to_string(i / 12)));
    appendFrame(frames, v, v == 4 ? "TDRC" : "TYER", latin1(std::to_string(1960 + i % 60)));
    appendFrame(frames, v, "TRCK", latin1(std::to_string(i % 12 + 1) + "/12"));
    appendFrame(frames, v, "TCON", latin1("Rock"));
    appendFrame(frames, v, "UFID",
                std::string("http://www.cddb.com/id3/taginfo1.html\0", 38) + "TUI-" +
                    std::to_string(i) + std::string(1, '\0'));
    appendFrame(frames, v, "TPOS", latin1("1/1"));
    appendFrame(frames, v, "TCOM", latin1("Composer " + std::to_string(i % 40)));
    if (shape.picture) appendFrame(frames, v, "APIC", picture(i));
    Bytes file = {'I', 'D', '3', Bytes::value_type(v), 0, 0};
    // The tag size counts the 1024 zero bytes appended after the frames. It is always syncsafe,
    // even in v2.3.
    append(file, sizeBytes(uint32_t(frames.size() + 1024), true));
    append(file, frames);
    file.resize(file.size() + 1024, 0);
    // The loop runs 8192/418 = 19 times, and each pass adds 4 + 414 = 418 bytes, giving 7942 bytes
    // of audio.
    for (int frame = 0; frame < 8192 / 418; ++frame) {  // 128 kbit/s MPEG-1 layer III frames
        append(file, {0xFF, 0xFB, 0x90, 0x64});
        file.resize(file.size() + 414, Bytes::value_type(frame));
    }
    return file;
}

bool writeFile(const std::string& path, const Bytes& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose runs even after a short write. Either failure reports false.
    return std::fclose(out) == 0 && ok;
}

}  // namespace

const std::vector<Mp3Shape>& mp3Shapes() {
    static const std::vector<Mp3Shape> shapes = {
        {"v2.3", 3, false},
        {"v2.3+picture", 3, true},
        {"v2.4", 4, false},
        {"v2.4+picture", 4, true},
    };
    return shapes;
}

std::vector<std::string> mp3Paths(const std::string& folder, const Mp3Shape& shape, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(folder + "/" + shape.name + "/track" + std::to_string(i) + ".mp3");
    }
    return paths;
}

std::vector<std::string> makeMp3Files(const std::string& folder, const Mp3Shape& shape, int count) {
    // The mkdir result is ignored, so a folder that already exists is fine.
    mkdir((folder + "/" + shape.name).c_str(), 0700);
    const std::vector<std::string> paths = mp3Paths(folder, shape, count);
    for (int i = 0; i < count; ++i) {
        // Any failed write ends the process.
        if (!writeFile(paths[size_t(i)], makeMp3(shape, i))) std::abort();
    }
    return paths;
}

}  // namespace id3bench
