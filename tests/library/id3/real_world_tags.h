#pragma once
// Tags shaped like those that other tag writers and players put into MP3
// files, byte by byte, each followed by a little audio: every version,
// whole-tag and frame unsynchronisation, compressed frames, extended headers
// (and a flag without one), pictures, and frames broken in the middle.
#include <string>
#include <vector>

#include "tests/library/id3/id3_fixtures.h"

namespace id3test {

struct RealTag {
    const char* name;
    Bytes file;
    // Bytes that the library cannot read and must write back as they are.
    Bytes kept;
    // TagLib counts an ID3v2.3 extended header's size as ID3v2.4 does (the
    // size field included) and finds no frames after one.
    bool taglibReadsIt = true;
};

// Other writers stuff a zero after 0xFF when a 0x00 or a byte of 111xxxxx
// follows, over the whole tag after its header (ID3v2.2 and ID3v2.3).
inline Bytes unsyncLikeOthers(const Bytes& plain) {
    Bytes out;
    for (size_t i = 0; i < plain.size(); ++i) {
        out.push_back(plain[i]);
        if (plain[i] == 0xFF && i + 1 < plain.size() &&
            (plain[i + 1] == 0 || plain[i + 1] >= 0xE0)) {
            out.push_back(0x00);
        }
    }
    return out;
}

// A few MPEG audio frames after the tag.
inline Bytes someAudio() {
    Bytes audio;
    for (int i = 0; i < 4; ++i)
        audio = cat({audio, {0xFF, 0xFB, 0x90, 0x64}, Bytes(60, uint8_t(i))});
    return audio;
}

// A small JPEG: the FF D8 FF E0 start needs unsynchronising.
inline Bytes jpegBytes() {
    return cat({{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10},
                str("JFIF"),
                {0x00, 0x01, 0x01},
                Bytes(40, 0x7F),
                {0xFF, 0x00, 0xFF, 0xC0, 0x12},
                {0xFF, 0xD9}});
}

inline Bytes utf16le(const std::string& ascii) {
    Bytes out = {0xFF, 0xFE};  // byte order mark
    for (char c : ascii) out = cat({out, {uint8_t(c), 0x00}});
    return out;
}

// The frames that an ID3v2.3 writer puts in a typical tag.
inline Bytes typicalV23Frames(const Bytes& title) {
    return cat({
        frame23("TIT2", cat({{0x01}, title, {0x00, 0x00}})),                // UTF-16 title
        frame23("TPE1", latin1Text("Kruder & Dorfmeister")),                // artist
        frame23("TALB", latin1Text("The K&D Sessions")),                    // album
        frame23("TRCK", latin1Text("3/22")),                                // track
        frame23("TYER", latin1Text("1998")),                                // year
        frame23("TCON", latin1Text("(15)")),                                // genre by number
        frame23("COMM", cat({{0x00}, str("eng"), {0x00}, str("ripped")})),  // comment
        frame23("TXXX", cat({{0x00}, str("ALBUM ARTIST"), {0x00}, str("K&D")})),
        frame23("UFID", cat({str("http://musicbrainz.org"), {0x00}, str("0c1f")})),
        frame23("APIC", cat({{0x00}, str("image/jpeg"), {0x00}, {0x03}, {0x00}, jpegBytes()})),
        frame23("PRIV", cat({str("WM/MediaClassPrimaryID"), {0x00}, {0xBC, 0x7D, 0x60, 0xD1}})),
    });
}

inline std::vector<RealTag> realWorldTags() {
    std::vector<RealTag> tags;
    const Bytes audio = someAudio();

    tags.push_back(
        {"v22_with_picture",
         cat({makeTag(2,
                      cat({
                          frame22("TT2", latin1Text("Teardrop")),        // title
                          frame22("TP1", latin1Text("Massive Attack")),  // artist
                          frame22("TAL", latin1Text("Mezzanine")),       // album
                          frame22("TRK", latin1Text("3/11")),            // track
                          frame22("COM", cat({{0x00}, str("eng"), {0x00}, str("c")})),
                          frame22("PIC",
                                  cat({{0x00}, str("JPG"), {0x03}, {0x00}, jpegBytes()})),  // JPG,
                                                                                            // front
                                                                                            // cover
                      }),
                      128),
              audio}),
         {}});

    tags.push_back({"v23_with_picture",
                    cat({makeTag(3, typicalV23Frames(utf16le("Caf\xE9")), 512), audio}),
                    {}});

    {
        // The whole tag is unsynchronised after it was built: frame sizes
        // count the bytes before the stuffing. The title ends in U+00FF.
        const Bytes plain = cat({typicalV23Frames(utf16le("End \xFF")), zeros(64)});
        const Bytes stored = unsyncLikeOthers(plain);
        tags.push_back({"v23_unsynchronised",
                        cat({tagHeader(3, 0x80, uint32_t(stored.size())), stored, audio}),
                        {}});
    }

    tags.push_back({"v23_compressed_frame",
                    cat({makeTag(3,
                                 cat({
                                     frame23("TIT2", latin1Text("Title")),
                                     frame23("TCOM",
                                             cat({be32(30),  // size before compression
                                                  deflate(latin1Text("A composer, twenty-one"))}),
                                             0x00, 0x80),  // compressed
                                     frame23("TPE1", latin1Text("Artist")),
                                 }),
                                 100),
                         audio}),
                    {}});

    {
        const Bytes frames =
            cat({frame23("TIT2", latin1Text("Title")), frame23("TPE1", latin1Text("Artist")),
                 frame23("TALB", latin1Text("Album"))});
        const Bytes extended = cat({
            be32(10),                  // extended header size, CRC present
            {0x80, 0x00},              // flags: CRC
            be32(200),                 // padding size
            {0x1C, 0xDF, 0x44, 0x21},  // CRC-32
        });
        tags.push_back({"v23_extended_header",
                        cat({tagHeader(3, 0x40, uint32_t(extended.size() + frames.size() + 200)),
                             extended, frames, zeros(200), audio}),
                        {},
                        false});
    }

    tags.push_back(
        {"v24_with_picture",
         cat({makeTag(
                  4,
                  cat({
                      frame24("TIT2", cat({{0x03}, str("Caf\xC3\xA9")})),  // UTF-8
                      frame24("TPE1", latin1Text("Artist")),
                      frame24("TDRC", latin1Text("2004-05-01T10:00")),
                      frame24("TXXX", cat({{0x03}, str("ALBUMARTIST"), {0x00}, str("Gn")})),
                      frame24(
                          "APIC",
                          cat({{0x00}, str("image/jpeg"), {0x00}, {0x03}, {0x00}, jpegBytes()})),
                  }),
                  300),
              audio}),
         {}});

    {
        // Frames that need it are unsynchronised one by one, and say so.
        const Bytes picture = cat({{0x00}, str("image/jpeg"), {0x00}, {0x03}, {0x00}, jpegBytes()});
        const Bytes frames = cat({
            frame24("TIT2", latin1Text("Title")),
            frame24("APIC", unsyncLikeOthers(picture), 0x00, 0x02),  // unsynchronised
            frame24("TPE1", latin1Text("Artist")),
        });
        tags.push_back({"v24_unsynchronised", cat({makeTag(4, frames, 64, 0x80), audio}), {}});
    }

    {
        const Bytes frames =
            cat({frame24("TIT2", latin1Text("Title")), frame24("TPE1", latin1Text("Artist"))});
        const Bytes extended = cat({
            syncsafe(12),                    // extended header size, all of it
            {0x01},                          // one flag byte
            {0x20},                          // CRC present
            {0x05},                          // its length
            {0x01, 0x7F, 0x22, 0x33, 0x44},  // CRC, 35 bits syncsafe
        });
        tags.push_back({"v24_extended_header",
                        cat({tagHeader(4, 0x40, uint32_t(extended.size() + frames.size() + 50)),
                             extended, frames, zeros(50), audio}),
                        {}});
    }

    {
        // Some encoders set the flag and wrote no extended header.
        const Bytes frames =
            cat({frame24("TIT2", latin1Text("Title")), frame24("TPE1", latin1Text("Artist")),
                 frame24("TALB", latin1Text("Album"))});
        tags.push_back(
            {"v24_extended_flag_without_header", cat({makeTag(4, frames, 40, 0x40), audio}), {}});
    }

    tags.push_back({"v24_compressed_frame",
                    cat({makeTag(4,
                                 cat({
                                     frame24("TIT2", latin1Text("Title")),
                                     frame24("TALB",
                                             cat({syncsafe(6),  // data length
                                                  deflate(latin1Text("Album"))}),
                                             0x00, 0x09),  // compressed, data length given
                                     frame24("TPE1", latin1Text("Artist")),
                                 }),
                                 64),
                         audio}),
                    {}});

    {
        // A one-byte frame whose flags announce a four-byte data length.
        const Bytes broken = cat({
            str("PRIV"),   // id
            syncsafe(1),   // size: one byte
            {0x00, 0x01},  // flags: data length indicator
            {0x42},        // the byte
        });
        const Bytes frames = cat({
            frame24("TIT2", latin1Text("Title")),
            frame24("TPE1", latin1Text("Artist")),
            broken,
            frame24("TALB", latin1Text("Album")),
            frame24(
                "APIC",
                cat({{0x00}, str("image/png"), {0x00}, {0x03}, {0x00}, str("\x89PNG\r\n\x1a\n")})),
        });
        tags.push_back(
            {"v24_broken_frame_in_the_middle", cat({makeTag(4, frames, 32), audio}), broken});
    }

    {
        // A frame id with a lower-case letter hides where the next frame starts.
        const Bytes rest = cat({
            frame23("TaLB", latin1Text("Album")),     // invalid id
            frame23("TCON", latin1Text("Trip-Hop")),  // after it
            frame23("COMM", cat({{0x00}, str("eng"), {0x00}, str("kept")})),
        });
        const Bytes frames = cat(
            {frame23("TIT2", latin1Text("Title")), frame23("TPE1", latin1Text("Artist")), rest});
        tags.push_back(
            {"v23_invalid_frame_in_the_middle", cat({makeTag(3, frames, 20), audio}), rest});
    }
    return tags;
}

}  // namespace id3test
