#!/usr/bin/env python3
"""Writes the ID3 media fuzzer's seed files: MP3 files with the tags that the
reader delivers values from, shaped as other tag writers make them."""
import os
import struct
import sys
import zlib

# The tag builders of the tag library's seeds.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "id3", "corpus"))
from make_corpus import frame22, frame23, frame24, header, syncsafe, tag  # noqa: E402


def unsync(data):
    """Stuffs a zero after 0xFF where a 0x00 or a byte of 111xxxxx follows."""
    out = bytearray()
    for i, byte in enumerate(data):
        out.append(byte)
        if byte == 0xFF and i + 1 < len(data) and (data[i + 1] == 0 or data[i + 1] >= 0xE0):
            out.append(0)
    return bytes(out)


OWNER = b"http://www.cddb.com/id3/taginfo1.html"
AUDIO = b"\xff\xfb\x90\x64" + bytes(60)
JPEG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01" + bytes(20) + b"\xff\xd9"


def text(value):
    return b"\x00" + value


def every_row(fr):
    """Every frame the reader delivers a value from, in a stored order of its own."""
    return (fr(b"TCOM", text(b"Composer")) + fr(b"TPOS", text(b"1/2"))
            + fr(b"UFID", OWNER + b"\x00TUI-42\x00") + fr(b"TCON", text(b"(17)"))
            + fr(b"TRCK", text(b"3/12")) + fr(b"TORY", text(b"1969"))
            + fr(b"TYER", text(b"2004-05-01")) + fr(b"TPE2", text(b"Band"))
            + fr(b"TXXX", b"\x00ALBUM ARTIST\x00Foo") + fr(b"TXXX", b"\x00ALBUMARTIST\x00Gn")
            + fr(b"TALB", text(b"Album")) + fr(b"TPE1", text(b"Artist"))
            + fr(b"TIT2", b"\x01\xff\xfeC\x00a\x00f\x00\xe9\x00\x00\x00"))


v23_plain = every_row(frame23) + frame23(b"APIC", b"\x00image/jpeg\x00\x03\x00" + JPEG)
packed = zlib.compress(text(b"A composer in a compressed frame"))

seeds = {
    "v23_every_row.mp3": tag(3, v23_plain) + AUDIO,
    "v24_every_row.mp3": tag(4, every_row(frame24).replace(b"TYER", b"TDRC").replace(b"TORY", b"TDOR"))
                         + AUDIO,
    "v22.mp3": tag(2, frame22(b"TT2", text(b"Title")) + frame22(b"TP1", text(b"Artist"))
                   + frame22(b"TRK", text(b"3/9")) + frame22(b"TYE", text(b"1999"))
                   + frame22(b"UFI", OWNER + b"\x00TUI\x00")
                   + frame22(b"PIC", b"\x00JPG\x03\x00" + JPEG)) + AUDIO,
    "v23_compressed.mp3": tag(3, frame23(b"TIT2", text(b"T"))
                              + frame23(b"TCOM", struct.pack(">I", 33) + packed, 0x80)) + AUDIO,
    "v24_compressed.mp3": tag(4, frame24(b"TALB", syncsafe(33) + packed, 0x09)
                              + frame24(b"TPE1", b"\x00A\xff\x00\xe0", 0x02), flags=0x80) + AUDIO,
    "v23_unsynchronised.mp3": header(3, 0x80, len(unsync(v23_plain + bytes(8))))
                              + unsync(v23_plain + bytes(8)) + AUDIO,
    "v24_extended_flag_only.mp3": tag(4, frame24(b"TIT2", text(b"Title"))
                                      + frame24(b"TPE1", text(b"Artist")), flags=0x40) + AUDIO,
    "v23_extended.mp3": tag(3, frame23(b"TYER", text(b"2004")), flags=0x40,
                            extended=struct.pack(">I", 10) + b"\x80\x00" + struct.pack(">I", 16)
                            + b"\xde\xad\xbe\xef") + AUDIO,
    "v24_broken_in_the_middle.mp3": tag(4, frame24(b"TIT2", text(b"Title"))
                                        + b"PRIV" + syncsafe(1) + b"\x00\x01B"
                                        + frame24(b"TPE1", text(b"Artist"))) + AUDIO,
    "v23_invalid_id_in_the_middle.mp3": tag(3, frame23(b"TIT2", text(b"Title"))
                                            + frame23(b"TaLB", text(b"Album"))
                                            + frame23(b"TPE1", text(b"Artist"))) + AUDIO,
    "untagged.mp3": AUDIO,
}

here = os.path.dirname(os.path.abspath(__file__))
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as out:
        out.write(data)
