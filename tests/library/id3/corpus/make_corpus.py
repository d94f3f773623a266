#!/usr/bin/env python3
"""Writes the fuzzer's seed files: small tags of every version and feature."""
import os
import struct
import zlib


def syncsafe(value):
    return bytes([(value >> 21) & 0x7F, (value >> 14) & 0x7F, (value >> 7) & 0x7F, value & 0x7F])


def header(major, flags, size):
    return b"ID3" + bytes([major, 0, flags]) + syncsafe(size)


def frame22(fid, body):
    return fid + struct.pack(">I", len(body))[1:] + body


def frame23(fid, body, fmt=0):
    return fid + struct.pack(">I", len(body)) + bytes([0, fmt]) + body


def frame24(fid, body, fmt=0):
    return fid + syncsafe(len(body)) + bytes([0, fmt]) + body


def tag(major, frames, padding=16, flags=0, extended=b""):
    return header(major, flags, len(extended) + len(frames) + padding) + extended + frames + bytes(padding)


OWNER = b"http://www.cddb.com/id3/taginfo1.html"
AUDIO = b"\xff\xfb\x90\x64" + bytes(28)
packed = zlib.compress(b"\x00" + b"C" * 64)

seeds = {
    "v22.mp3": tag(2, frame22(b"TT2", b"\x00Title") + frame22(b"TRK", b"\x003/9")
                   + frame22(b"LNK", b"TT2http://x\x00")) + AUDIO,
    "v23.mp3": tag(3, frame23(b"TIT2", b"\x01\xff\xfeC\x00a\x00f\x00\xe9\x00\x00\x00")
                   + frame23(b"TXXX", b"\x00ALBUMARTIST\x00Gn")
                   + frame23(b"UFID", OWNER + b"\x00TUI\x00")
                   + frame23(b"TRCK", b"\x007/12")
                   + frame23(b"TCOM", struct.pack(">I", 65) + packed, 0x80)) + AUDIO,
    "v23_extended.mp3": tag(3, frame23(b"TYER", b"\x002004-05-01"), flags=0x40,
                            extended=struct.pack(">I", 10) + b"\x80\x00" + struct.pack(">I", 16)
                            + b"\xde\xad\xbe\xef") + AUDIO,
    "v23_unsync.mp3": tag(3, frame23(b"PRIV", b"\xff\x00\xe0\xff\x00\x00ab"), flags=0x80) + AUDIO,
    "v24.mp3": tag(4, frame24(b"TDRC", b"\x032004-05-01T10:00")
                   + frame24(b"PRIV", b"\x07\x81" + syncsafe(3) + b"\xaa\xbb\xcc", 0x45)
                   + frame24(b"TPE1", b"\x00A\xff\x00\xe0", 0x02)
                   + frame24(b"TALB", syncsafe(65) + packed, 0x09),
                   flags=0x40, extended=syncsafe(8) + b"\x01\x20\x01\x00") + AUDIO,
    "v24_footer.mp3": tag(4, frame24(b"TIT2", b"\x00T"), padding=0, flags=0x10)
                      + b"3DI\x04\x00\x10" + syncsafe(12) + AUDIO,
    "empty.mp3": header(3, 0, 0) + AUDIO,
    # An extended header longer than the usual 6 or 10 bytes.
    "v23_long_extended.mp3": tag(3, frame23(b"TPE1", b"\x00A"), flags=0x40,
                                 extended=struct.pack(">I", 600) + bytes(6)
                                 + bytes(i % 251 + 1 for i in range(594))) + AUDIO,
    # A frame unsynchronised on its own, longer than the 4096-byte read buffer.
    "v24_long_unsync.mp3": tag(4, frame24(b"PRIV", b"own\x00" + b"\xff\x00\xe0" * 1700, 0x02))
                           + AUDIO,
}

if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, data in seeds.items():
        with open(os.path.join(here, name), "wb") as out:
            out.write(data)
