#pragma once
// Byte fixtures for the tag library's tests: tags are written one field per
// line with a comment, from these small builders.
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "library/id3/epal.h"
#include "library/id3/id3.h"
#include "library/id3/id3_internal.h"

namespace id3test {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes str(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes syncsafe(uint32_t value) {
    return {uint8_t((value >> 21) & 0x7F), uint8_t((value >> 14) & 0x7F),
            uint8_t((value >> 7) & 0x7F), uint8_t(value & 0x7F)};
}

inline Bytes be32(uint32_t value) {
    return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

inline Bytes be24(uint32_t value) { return {uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)}; }

inline Bytes zeros(size_t count) { return Bytes(count, 0); }

// "ID3", version, revision 0, flags, syncsafe size.
inline Bytes tagHeader(uint8_t major, uint8_t flags, uint32_t size) {
    return cat({str("ID3"), {major, 0x00}, {flags}, syncsafe(size)});
}

// Frames: id, size, (flags), body.
inline Bytes frame22(const char* id, const Bytes& body) {
    return cat({str(id), be24(uint32_t(body.size())), body});
}
inline Bytes frame23(const char* id, const Bytes& body, uint8_t status = 0, uint8_t format = 0) {
    return cat({str(id), be32(uint32_t(body.size())), {status, format}, body});
}
inline Bytes frame24(const char* id, const Bytes& body, uint8_t status = 0, uint8_t format = 0) {
    return cat({str(id), syncsafe(uint32_t(body.size())), {status, format}, body});
}

// Encoding byte 0 and an ISO-8859-1 text without terminator.
inline Bytes latin1Text(const std::string& text) { return cat({{0x00}, str(text)}); }

// A whole tag: header, frames, padding.
inline Bytes makeTag(uint8_t major, const Bytes& frames, size_t padding = 0, uint8_t flags = 0) {
    return cat({tagHeader(major, flags, uint32_t(frames.size() + padding)), frames, zeros(padding)});
}

inline Bytes deflate(const Bytes& data) {
    uLongf length = compressBound(data.size());
    Bytes out(length);
    compress(out.data(), &length, data.data(), data.size());
    out.resize(length);
    return out;
}

inline bool writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

inline Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string sha256(const uint8_t* data, size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data, length, digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

inline std::string sha256(const Bytes& bytes) { return sha256(bytes.data(), bytes.size()); }

// zlib as the library's codec functions.
inline int zCompress(unsigned char* d, unsigned long* dl, const unsigned char* s, unsigned long sl) {
    return compress(d, dl, s, sl);
}
inline int zUncompress(unsigned char* d, unsigned long* dl, const unsigned char* s,
                       unsigned long sl) {
    return uncompress(d, dl, s, sl);
}
inline unsigned long zBound(unsigned long length) { return compressBound(length); }

// The tag area size recorded in a file's header.
inline uint32_t tagSizeOf(const Bytes& file) {
    return uint32_t(file[6] & 0x7F) << 21 | uint32_t(file[7] & 0x7F) << 14 |
           uint32_t(file[8] & 0x7F) << 7 | uint32_t(file[9] & 0x7F);
}

// Owns a tag handle and a file descriptor for one test.
class OpenTag {
public:
    OpenTag() { id3_config_init(&config); }
    ~OpenTag() { close(); }
    OpenTag(const OpenTag&) = delete;
    OpenTag& operator=(const OpenTag&) = delete;

    // Opens path read-write and reads its tag; returns the read's code.
    epal_error_t open(const std::string& path) {
        close();
        file = epal_file_open(EPAL_OPEN_READ_WRITE, path.c_str());
        if (file == -1) return epal_last_error();
        return id3_tag_read(&tag, file, &config);
    }
    void close() {
        if (tag) id3_tag_free(&tag);
        if (file != -1) epal_file_close(file);
        file = -1;
    }

    id3_config config{};
    id3_tag* tag = nullptr;
    int file = -1;
};

// The ids of the frames held in memory, in list order.
inline std::vector<std::string> frameIds(const id3_tag* tag) {
    std::vector<std::string> ids;
    for (const id3_node* node = tag->first; node; node = node->next) ids.push_back(node->frame->id);
    return ids;
}

// Takes a library text.
inline std::string take(char* text) {
    std::string value = text ? text : "";
    epal_free(text);
    return value;
}

}  // namespace id3test
