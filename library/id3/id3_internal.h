/*
 * Internals of the ID3v2 tag library: the tag handle, the frame object, the
 * frame-kind table, frame contents, and the layout of a tag in a file.
 */
#ifndef KV_LIBRARY_ID3_INTERNAL_H
#define KV_LIBRARY_ID3_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "library/id3/epal_internal.h"
#include "library/id3/id3.h"
#include "library/id3/id3_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ID3_HEADER_SIZE 10u
/* Tag and frame sizes are 28-bit syncsafe numbers; ID3v2.2 frame sizes 24-bit. */
#define ID3_MAX_TAG_SIZE 0x0FFFFFFFu
#define ID3_MAX_V22_FRAME_SIZE 0x00FFFFFFu
/* An ID3v2.4 extended header: size, flag count, 255 flag bytes, 3 x (length + 255). */
#define ID3_MAX_EXT_HEADER (4u + 1u + 255u + 3u * 256u)

/* Tag header flags. */
#define ID3_TAG_UNSYNC 0x80
#define ID3_TAG_EXTENDED 0x40
#define ID3_TAG_EXPERIMENTAL 0x20
#define ID3_TAG_FOOTER 0x10

/* Frame format flags. */
#define ID3_V23_COMPRESSED 0x80
#define ID3_V23_ENCRYPTED 0x40
#define ID3_V24_GROUP 0x40
#define ID3_V24_COMPRESSED 0x08
#define ID3_V24_ENCRYPTED 0x04
#define ID3_V24_UNSYNC 0x02
#define ID3_V24_DATA_LENGTH 0x01

typedef struct id3_header {
    uint8_t major;
    uint8_t revision;
    uint8_t flags;
    uint32_t tag_size;          /* bytes after the 10-byte header */
    uint32_t ext_size;          /* v2.3: the stored size field; v2.4: bytes occupied */
    uint16_t ext_flags;         /* v2.3: both flag bytes; v2.4: the first */
    uint32_t padding_size;      /* v2.3 extended header */
    uint32_t crc;               /* v2.3 extended header, when present */
    uint32_t ext_length;        /* bytes the extended header occupies, unsynchronisation removed */
    uint32_t ext_stored_length; /* bytes it occupies in the file */
    unsigned char ext_raw[ID3_MAX_EXT_HEADER]; /* the extended header as read */
} id3_header;

/* The tag area as the frames see it: the bytes after the 10-byte header,
 * with the whole-tag unsynchronisation of ID3v2.2 and ID3v2.3 removed (their
 * writers unsynchronise the finished tag, so frame sizes count the bytes
 * before it). Positions are tag coordinates: 10 + offset in the image; they
 * are file offsets unless the whole tag is unsynchronised. */
typedef struct id3_area {
    unsigned char* bytes;  /* the image; owned */
    uint32_t length;       /* bytes in the image: fewer than the tag size when the file is short */
    uint32_t limit;        /* frames end here, in tag coordinates */
    int whole_unsync;      /* bytes differ from the file: stuffing removed */
    unsigned char* stored; /* whole_unsync only: the bytes as stored; owned */
    uint32_t stored_length;
} id3_area;

typedef struct id3_frame {
    uint8_t major;
    uint8_t revision;
    uint8_t zero;
    char id[5];
    uint32_t stored_size; /* size field of the frame header, as stored */
    uint32_t data_length; /* bytes of data in memory */
    /* The decompressed size field (v2.3) or data length field (v2.4) as
     * stored; written back for frames kept as stored (encrypted ones). */
    uint32_t declared_length;
    uint8_t group;
    uint8_t encryption;
    uint8_t status_flags;
    uint8_t format_flags;
    /* 1: the frame's flags promise fields it cannot hold; data holds every
     * byte after its header as stored, and it is written back unchanged.
     * Searches never match it. */
    uint8_t raw;
    unsigned char* data; /* owned */
} id3_frame;

typedef struct id3_node {
    id3_frame* frame; /* owned */
    struct id3_node* next;
    struct id3_node* previous;
} id3_node;

struct id3_tag {
    const char* marker;
    uint8_t in_memory;
    uint8_t changed;
    int file;
    id3_header* header;
    id3_node* first;
    id3_node* last;
    uint32_t frame_count;
    const id3_config* config;
    uint8_t major;
    uint8_t revision;
    /* Bytes of the tag area from the first frame that could not be read to
     * the end of the area (image form): written back unchanged after the
     * frames, so that a write never drops what was not understood. */
    unsigned char* unread; /* owned */
    uint32_t unread_length;
    uint32_t missing; /* bytes of the tag area past the end of the file */
};

/* Markers. */
extern const char id3_config_marker[];
extern const char id3_tag_marker[];
int id3_config_is_valid(const id3_config* config);
int id3_tag_is_valid(const id3_tag* tag);

/* Frame kinds. */
epal_error_t id3_kind_id(unsigned kind, uint8_t major, char id[5]);
/* 3 (v2.2) or 4 characters, each A-Z or 0-9. */
int id3_id_is_valid(const char* id, size_t length, uint8_t major);
size_t id3_id_length(uint8_t major);

/* Appends a frame (owned from then on) to the tag's list. */
epal_error_t id3_list_append(id3_tag* tag, id3_frame* frame);

/* Frame objects. */
id3_frame* id3_frame_new(uint8_t major, uint8_t revision);
void id3_frame_free(id3_frame* frame);

/* Frame contents. Readers fail with "ID3 tag contains an invalid frame" when
 * a field has no byte left. */
epal_error_t id3_frame_text(const id3_frame* frame, uint16_t text_options, char** text);
epal_error_t id3_frame_user_text(const id3_frame* frame, uint16_t text_options, char** description,
                                 char** value);
epal_error_t id3_frame_ufid(const id3_frame* frame, char** owner, unsigned char** identifier,
                            size_t* count);
/* The bytes by which one frame of a keyed kind is picked among several. */
epal_error_t id3_frame_key(const id3_frame* frame, uint16_t text_options, id3_buffer* key);
/* Builds frames of the tag's version with their contents. */
epal_error_t id3_build_text_frame(const id3_tag* tag, const char* id, const char* text,
                                  id3_frame** frame);
epal_error_t id3_build_ufid_frame(const id3_tag* tag, const char* id, const char* owner,
                                  const unsigned char* identifier, size_t count,
                                  id3_frame** frame);

/* Syncsafe integers, and plain big-endian ones. */
uint32_t id3_syncsafe_decode(const unsigned char bytes[4]);
void id3_syncsafe_encode(uint32_t value, unsigned char bytes[4]);
void id3_put_be32(uint32_t value, unsigned char bytes[4]);

/* Unsynchronisation. */
int id3_unsync_needed(const unsigned char* data, size_t length);
epal_error_t id3_unsync_append(id3_buffer* out, const unsigned char* data, size_t length);
/* Removes the zero bytes that follow 0xFF from a stream read in pieces;
 * *after_ff carries the state from one piece to the next. Returns the
 * length kept in place. */
size_t id3_unsync_remove(unsigned char* data, size_t length, int* after_ff);

/* The tag in a file. */
/* Reads exactly count bytes at offset; a short read is "Error reading or writing". */
epal_error_t id3_io_read_exact(int file, int64_t offset, void* buffer, size_t count);
/* "Error reading or writing" unless [offset, offset + count) lies inside the
 * file: checked before anything is allocated for, or copied from, a range
 * that a header only declares. */
epal_error_t id3_io_check_in_file(int file, int64_t offset, uint64_t count);
/* Bytes between a frame header and its data, by the format flags. */
uint32_t id3_io_frame_extra_length(uint8_t major, uint8_t format);
epal_error_t id3_io_read_header(int file, id3_header* header);
/* 1 for ID3v2.2 and ID3v2.3 tags with the unsynchronisation flag. */
int id3_io_whole_unsync(const id3_header* header);
/* The first frame's position in tag coordinates, and in the file. */
uint32_t id3_io_frames_start(const id3_header* header);
uint32_t id3_io_frames_file_start(const id3_header* header);
/* Reads the tag area of a file whose header is known, in one read. */
epal_error_t id3_io_load_area(int file, const id3_header* header, id3_area* area);
void id3_area_free(id3_area* area);
/* The file offset of a position in tag coordinates. */
int64_t id3_area_file_offset(const id3_area* area, uint32_t position);
/* 1 when the image holds nothing but zeros from position on. */
int id3_area_zero_from(const id3_area* area, uint32_t position);
/* Reads the frame at *position of the area and moves past it. Frames whose
 * flags promise fields they cannot hold come back raw. */
epal_error_t id3_io_read_frame(const id3_area* area, const id3_header* header,
                               const id3_config* config, uint32_t* position, int with_data,
                               id3_frame** frame);
/* Reads the header and every frame into a tag held in memory; what cannot
 * be read is kept in the tag's unread bytes. */
epal_error_t id3_io_load_frames(id3_tag* tag);
/* Writes frames, and then the unread bytes of a tag, into the file's tag; in
 * memory mode the tag area is erased first, in file mode the frames follow
 * those in the file. */
epal_error_t id3_io_write_frames(int file, const id3_config* config, id3_frame* const* frames,
                                 size_t count, const unsigned char* unread, size_t unread_length,
                                 int erase_first);
/* 0 when frames can be added after those in the file's tag (or the file
 * has none); a tag that holds what cannot be read is refused. */
epal_error_t id3_io_check_appendable(int file, const id3_config* config);
epal_error_t id3_io_erase_tag(int file, const id3_config* config);
/* Removes the frame whose header starts at position from the file's tag. */
epal_error_t id3_io_remove_frame_at(int file, const id3_config* config, uint32_t position);
/* Copies the tag as stored in one file to the start of another. */
epal_error_t id3_io_copy_tag(int from, int to, const id3_config* config);
/* Encodes one frame as it is stored in a tag of the given version. ID3v2.4
 * frames of a tag with the unsynchronisation flag (tag_unsync) are
 * unsynchronised one by one; ID3v2.2 and ID3v2.3 tags are unsynchronised
 * whole by the caller, so their frame sizes count the bytes before it. */
epal_error_t id3_io_encode_frame(const id3_frame* frame, uint8_t major, int tag_unsync,
                                 const id3_config* config, id3_buffer* out);

#ifdef __cplusplus
}
#endif

#endif /* KV_LIBRARY_ID3_INTERNAL_H */
