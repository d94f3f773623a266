/*
 * The layout of an ID3v2 tag in a file, reading side: the tag header, the
 * extended header, frames with their extra bytes, unsynchronisation and
 * decompression. Also the encoding of one frame for writing.
 */
#include <string.h>

#include "library/id3/id3_internal.h"

/* zlib cannot expand data more than about 1032 times; a larger declared
 * size is a lie, and no frame we accept inflates beyond 64 MiB. */
#define ID3_MAX_INFLATE_RATIO 1032u
#define ID3_MAX_INFLATED (64u * 1024u * 1024u)

/* Each byte holds 7 bits and its high bit is ignored: 00 00 02 01 decodes to 2 × 128 + 1 = 257. */
uint32_t id3_syncsafe_decode(const unsigned char b[4]) {
    return ((uint32_t)(b[0] & 0x7F) << 21) | ((uint32_t)(b[1] & 0x7F) << 14) |
           ((uint32_t)(b[2] & 0x7F) << 7) | (uint32_t)(b[3] & 0x7F);
}

/* Only the low 28 bits survive, so put_frame_size checks sizes against ID3_MAX_TAG_SIZE before
   encoding. */
void id3_syncsafe_encode(uint32_t value, unsigned char b[4]) {
    b[0] = (unsigned char)((value >> 21) & 0x7F);
    b[1] = (unsigned char)((value >> 14) & 0x7F);
    b[2] = (unsigned char)((value >> 7) & 0x7F);
    b[3] = (unsigned char)(value & 0x7F);
}

static uint32_t be32(const unsigned char* b) {
    return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
}

void id3_put_be32(uint32_t value, unsigned char b[4]) {
    b[0] = (unsigned char)(value >> 24);
    b[1] = (unsigned char)(value >> 16);
    b[2] = (unsigned char)(value >> 8);
    b[3] = (unsigned char)value;
}

/* An 0xFF followed by 0x00 or by a byte of 0x20 or more gets a 0x00 after it. */
static int needs_stuffing(const unsigned char* data, size_t length, size_t i) {
    /* The bounds check means a final 0xFF is never stuffed; FF E0 becomes FF 00 E0 while FF 1F
       stays as it is. */
    return data[i] == 0xFF && i + 1 < length && (data[i + 1] == 0x00 || data[i + 1] >= 0x20);
}

int id3_unsync_needed(const unsigned char* data, size_t length) {
    for (size_t i = 0; i + 1 < length; ++i) {
        if (needs_stuffing(data, length, i)) return 1;
    }
    return 0;
}

epal_error_t id3_unsync_append(id3_buffer* out, const unsigned char* data, size_t length) {
    /* Reserving the unstuffed length first covers every byte except the stuffed zeros, which may
       still grow the buffer. */
    epal_error_t error = id3_buffer_reserve(out, length);
    for (size_t i = 0; !error && i < length; ++i) {
        error = id3_buffer_append_byte(out, data[i]);
        if (!error && needs_stuffing(data, length, i)) error = id3_buffer_append_byte(out, 0);
    }
    return error;
}

/* Drops exactly one zero after each 0xFF: FF 00 00 keeps FF 00, and a 0xFF ending one piece drops
   a zero that starts the next. */
size_t id3_unsync_remove(unsigned char* data, size_t length, int* after_ff) {
    size_t kept = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = data[i];
        if (*after_ff && byte == 0x00) {
            *after_ff = 0;
            continue;
        }
        data[kept++] = byte;
        *after_ff = byte == 0xFF;
    }
    return kept;
}

/* -1 from the file layer carries its fresh code; a short transfer is
 * "Error reading or writing". */
epal_error_t id3_io_read_exact(int file, int64_t offset, void* buffer, size_t count) {
    /* A negative count means the file layer failed and its own code is returned. */
    const int64_t got = epal_file_read_at(file, offset, buffer, count);
    if (got < 0) return epal_last_error();
    return (size_t)got == count ? 0 : ID3_ERR_IO;
}

epal_error_t id3_io_check_in_file(int file, int64_t offset, uint64_t count) {
    const int64_t length = epal_file_length(file);
    if (length < 0) return epal_last_error();
    /* The end is computed in 64 bits, and a negative offset always fails. */
    return offset >= 0 && (uint64_t)offset + count <= (uint64_t)length ? 0 : ID3_ERR_IO;
}

/* The stored offset of an image offset in a whole-tag unsynchronised area:
 * a stuffed zero before the byte counts to what comes before it. */
static uint32_t stored_offset_of(const unsigned char* stored, uint32_t stored_length,
                                 uint32_t image_offset) {
    /* Walks the stored bytes as id3_unsync_remove does, counting kept bytes until the image offset
       is reached: in FF 00 41, image offset 1 (the 41) is stored offset 2, and an offset past the
       end gives stored_length. */
    uint32_t kept = 0;
    int after_ff = 0;
    uint32_t i = 0;
    for (; i < stored_length; ++i) {
        if (after_ff && stored[i] == 0x00) {
            after_ff = 0;
            continue;
        }
        if (kept == image_offset) return i;
        ++kept;
        after_ff = stored[i] == 0xFF;
    }
    return i;
}

int id3_io_whole_unsync(const id3_header* h) {
    return h->major <= 3 && (h->flags & ID3_TAG_UNSYNC) != 0;
}

/* An ID3v2.4 extended header is believed only when its size fits its own
 * layout and the tag: some encoders set the flag without writing one, and
 * their frames start right after the tag header. */
static int v24_extended_header_length(const unsigned char* bytes, size_t available,
                                      uint32_t tag_size, uint32_t* length) {
    /* The size bytes must be syncsafe and the flag count byte must be present. */
    if (available < 5 || (bytes[0] | bytes[1] | bytes[2] | bytes[3]) & 0x80) return 0;
    const uint32_t declared = id3_syncsafe_decode(bytes);
    size_t at = 4;
    const size_t flag_count = bytes[at++];
    if (at + flag_count > available) return 0;
    /* Only the first flag byte is examined; with flags 0x20 and a length byte of 5, at goes from 6
       to 12. */
    const uint8_t flags = flag_count ? bytes[at] : 0;
    at += flag_count;
    static const unsigned char k_data_flags[] = {0x40, 0x20, 0x10};
    for (size_t i = 0; i < sizeof k_data_flags; ++i) {
        if (!(flags & k_data_flags[i])) continue;
        /* Each length byte and its data must lie within the bytes read, otherwise the header is
           not believed. */
        if (at >= available) return 0;
        at += 1 + (size_t)bytes[at];
        if (at > available) return 0;
    }
    /* Some writers left the size field out of the count, as ID3v2.3 does. */
    if (declared == at || declared + 4 == at) {
        *length = (uint32_t)at;
    } else if (declared > at && declared <= tag_size) {
        *length = declared;
    } else {
        return 0;
    }
    /* Even a size that matches the layout is refused when it runs past the tag. */
    return *length <= tag_size;
}

/* Parses the extended header from the first bytes of the tag area (image
 * form); short_file: the file ended before the bytes asked for. */
static epal_error_t parse_extended_header(const unsigned char* bytes, size_t available,
                                          int short_file, id3_header* h) {
    /* Bytes missing because the file ended are an I/O error; bytes the file holds but that do not
       form a header make the tag bad. */
    const epal_error_t too_short = short_file ? ID3_ERR_IO : ID3_ERR_BAD_TAG;
    if (h->major == 3) {
        /* The ID3v2.3 header holds a 4-byte size, 2 flag bytes and a 4-byte padding size, and a
           CRC follows only when the size is 10. */
        if (available < 10) return too_short;
        h->ext_size = be32(bytes);
        h->ext_flags = (uint16_t)(bytes[4] << 8 | bytes[5]);
        h->padding_size = be32(bytes + 6);
        /* It is 6 or 10 bytes long; the header writer puts back at most what
         * it can hold as read. */
        if (h->ext_size < 6 || h->ext_size > h->tag_size - 4 ||
            h->ext_size > sizeof h->ext_raw - 4) {
            return ID3_ERR_BAD_TAG;
        }
        if (h->ext_size + 4 > available) return too_short;
        if (h->ext_size == 10) h->crc = be32(bytes + 10);
        /* The length includes the size field: a stored size of 6 occupies 10 bytes. */
        h->ext_length = h->ext_size + 4;
        memcpy(h->ext_raw, bytes, h->ext_length);
        return 0;
    }
    /* ID3v2.4: size, flag count, flag bytes, then length-prefixed data for
     * the flags 0x40, 0x20 and 0x10. */
    uint32_t length = 0;
    /* A header that is not believed is dropped by clearing the extended flag, so frames are then
       looked for right after the tag header; in a short file this is an I/O error instead. */
    if (!v24_extended_header_length(bytes, available, h->tag_size, &length)) {
        if (short_file) return ID3_ERR_IO;
        h->flags &= (uint8_t)~ID3_TAG_EXTENDED;
        return 0;
    }
    /* ext_raw can hold at most ID3_MAX_EXT_HEADER bytes. */
    if (length > sizeof h->ext_raw) return ID3_ERR_BAD_TAG;
    if (length > available) return too_short;
    /* Byte 4 is the flag count and byte 5 the first flag byte, so ext_flags is 0 when there are no
       flag bytes. */
    h->ext_flags = bytes[4] ? bytes[5] : 0;
    h->ext_length = length;
    h->ext_size = length;
    memcpy(h->ext_raw, bytes, length);
    return 0;
}

static epal_error_t read_extended_header(int file, id3_header* h) {
    /* Room for the longest extended header with every byte stuffed. */
    unsigned char stored[2 * ID3_MAX_EXT_HEADER];
    /* Never reads past the declared tag, and reads at most twice the longest header, the most
       stuffing can take. */
    const size_t wanted = h->tag_size < sizeof stored ? h->tag_size : sizeof stored;
    const int64_t got = epal_file_read_at(file, ID3_HEADER_SIZE, stored, wanted);
    if (got < 0) return epal_last_error();
    const int short_file = (size_t)got < wanted;
    /* Without whole-tag unsynchronisation stored and image bytes are the same, so the stored
       length equals the parsed one. */
    if (!id3_io_whole_unsync(h)) {
        const epal_error_t error = parse_extended_header(stored, (size_t)got, short_file, h);
        h->ext_stored_length = h->ext_length;
        return error;
    }
    /* Stuffing is removed from a copy because the stored bytes are still needed to map the parsed
       length back to the file. */
    unsigned char image[sizeof stored];
    memcpy(image, stored, (size_t)got);
    int after_ff = 0;
    const size_t length = id3_unsync_remove(image, (size_t)got, &after_ff);
    const epal_error_t error = parse_extended_header(image, length, short_file, h);
    /* A header that lost stuffed zeros occupies that many more bytes in the file than ext_length,
       and frames in the file start after them. */
    h->ext_stored_length = stored_offset_of(stored, (uint32_t)got, h->ext_length);
    return error;
}

epal_error_t id3_io_read_header(int file, id3_header* h) {
    unsigned char b[ID3_HEADER_SIZE];
    const int64_t got = epal_file_read_at(file, 0, b, sizeof b);
    if (got < 0) return epal_last_error();
    /* A file shorter than a header has no tag. */
    if ((size_t)got < sizeof b || memcmp(b, "ID3", 3) != 0) return ID3_ERR_NOT_FOUND;
    /* A version byte of 0xFF or a size byte with its high bit set is not a valid header. */
    if (b[3] == 0xFF || b[4] == 0xFF || b[6] >= 0x80 || b[7] >= 0x80 || b[8] >= 0x80 ||
        b[9] >= 0x80) {
        return ID3_ERR_BAD_HEADER;
    }
    /* Zeroing first makes the fields a version does not set, such as crc and the extended header
       ones, read as 0. */
    memset(h, 0, sizeof *h);
    h->major = b[3];
    h->revision = b[4];
    h->flags = b[5];
    h->tag_size = id3_syncsafe_decode(b + 6);
    uint8_t allowed;
    /* Each version allows only its own flags: the footer only in ID3v2.4, extended header and
       experimental from ID3v2.3 on; any other set bit fails with ID3_ERR_BAD_FLAGS. */
    switch (h->major) {
        case 2:
            allowed = ID3_TAG_UNSYNC;
            break;
        case 3:
            allowed = ID3_TAG_UNSYNC | ID3_TAG_EXTENDED | ID3_TAG_EXPERIMENTAL;
            break;
        case 4:
            allowed = ID3_TAG_UNSYNC | ID3_TAG_EXTENDED | ID3_TAG_EXPERIMENTAL | ID3_TAG_FOOTER;
            break;
        default:
            return ID3_ERR_UNSUPPORTED_VERSION;
    }
    if (h->flags & ~allowed) return ID3_ERR_BAD_FLAGS;
    if (h->flags & ID3_TAG_EXTENDED) return read_extended_header(file, h);
    return 0;
}

/* Frames start after the extended header; this is the image position, and id3_io_frames_file_start
   gives the file position, the two differing only when stuffing was removed. */
uint32_t id3_io_frames_start(const id3_header* h) {
    return ID3_HEADER_SIZE + ((h->flags & ID3_TAG_EXTENDED) ? h->ext_length : 0);
}

uint32_t id3_io_frames_file_start(const id3_header* h) {
    return ID3_HEADER_SIZE + ((h->flags & ID3_TAG_EXTENDED) ? h->ext_stored_length : 0);
}

epal_error_t id3_io_load_area(int file, const id3_header* h, id3_area* area) {
    memset(area, 0, sizeof *area);
    /* Never more than the file holds, whatever the header declares. */
    const int64_t file_length = epal_file_length(file);
    if (file_length < 0) return epal_last_error();
    /* The area reads the smaller of what follows the header and the declared size: a 1000-byte
       file whose header declares 5000 reads 990 bytes, and the shortfall is left for the frame
       reader to report. */
    const uint64_t in_file = file_length > ID3_HEADER_SIZE ? (uint64_t)file_length - 10u : 0u;
    const uint32_t wanted = in_file < h->tag_size ? (uint32_t)in_file : h->tag_size;
    /* At least one byte is allocated, so an empty area still has an image. */
    unsigned char* stored = epal_malloc(wanted ? wanted : 1u);
    if (stored == NULL) return ID3_ERR_NO_MEMORY;
    const epal_error_t error = id3_io_read_exact(file, ID3_HEADER_SIZE, stored, wanted);
    if (error) {
        epal_free(stored);
        return error;
    }
    area->whole_unsync = id3_io_whole_unsync(h);
    if (!area->whole_unsync) {
        area->bytes = stored;
        area->length = wanted;
        /* Without stuffing the limit is the declared end, so a frame past the file end
           (ID3_ERR_IO) is told apart from one past the tag (bad frame). */
        area->limit = ID3_HEADER_SIZE + h->tag_size;
        return 0;
    }
    area->stored = stored;
    area->stored_length = wanted;
    area->bytes = epal_malloc(wanted ? wanted : 1u);
    if (area->bytes == NULL) {
        id3_area_free(area);
        return ID3_ERR_NO_MEMORY;
    }
    if (wanted) memcpy(area->bytes, stored, wanted);
    int after_ff = 0;
    area->length = (uint32_t)id3_unsync_remove(area->bytes, wanted, &after_ff);
    /* Once stuffing is removed the declared size counts stored bytes, so frames may only reach the
       end of the image. */
    area->limit = ID3_HEADER_SIZE + area->length;
    return 0;
}

void id3_area_free(id3_area* area) {
    epal_free(area->bytes);
    epal_free(area->stored);
    memset(area, 0, sizeof *area);
}

int64_t id3_area_file_offset(const id3_area* area, uint32_t position) {
    /* Positions inside the tag header, and all positions in areas without stuffing, are already
       file offsets. */
    if (!area->whole_unsync || position < ID3_HEADER_SIZE) return position;
    return (int64_t)ID3_HEADER_SIZE +
           stored_offset_of(area->stored, area->stored_length, position - ID3_HEADER_SIZE);
}

int id3_area_zero_from(const id3_area* area, uint32_t position) {
    /* A position at or past the image end counts as all zeros. */
    for (uint64_t i = position - (uint64_t)ID3_HEADER_SIZE; i < area->length; ++i) {
        if (area->bytes[i] != 0) return 0;
    }
    return 1;
}

static size_t frame_header_length(uint8_t major) { return major == 2 ? 6 : 10; }

static int frame_is_compressed(uint8_t major, uint8_t format) {
    return (major == 3 && (format & ID3_V23_COMPRESSED)) ||
           (major == 4 && (format & ID3_V24_COMPRESSED));
}

static int frame_is_encrypted(uint8_t major, uint8_t format) {
    return (major == 3 && (format & ID3_V23_ENCRYPTED)) ||
           (major == 4 && (format & ID3_V24_ENCRYPTED));
}

/* An ID3v2.4 frame with the group and data length flags has 1 + 4 = 5 extra bytes; ID3v2.2 frames
   never have any. */
uint32_t id3_io_frame_extra_length(uint8_t major, uint8_t format) {
    if (major == 3) return (format & ID3_V23_COMPRESSED) ? 4 : 0;
    if (major != 4) return 0;
    return ((format & ID3_V24_GROUP) ? 1u : 0u) + ((format & ID3_V24_ENCRYPTED) ? 1u : 0u) +
           ((format & ID3_V24_DATA_LENGTH) ? 4u : 0u);
}

static epal_error_t decompress_frame(const id3_config* config, id3_frame* frame) {
    if (config->decompress == NULL) return ID3_ERR_NO_DECOMPRESS;
    /* The output is capped at 1032 times the input plus 1024 bytes, at 64 MiB, and at the declared
       size when smaller: 100 compressed bytes allow at most 104224. */
    uint64_t limit = (uint64_t)frame->data_length * ID3_MAX_INFLATE_RATIO + 1024u;
    if (limit > ID3_MAX_INFLATED) limit = ID3_MAX_INFLATED;
    const uint32_t capacity =
        frame->declared_length < limit ? frame->declared_length : (uint32_t)limit;
    unsigned char* inflated = epal_malloc(capacity);
    if (inflated == NULL) return ID3_ERR_NO_MEMORY;
    /* length goes in as the room available and comes back as the inflated length; a nonzero
       callback result is returned as the error code. */
    unsigned long length = capacity;
    const int result = config->decompress(inflated, &length, frame->data, frame->data_length);
    if (result != 0) {
        epal_free(inflated);
        return (epal_error_t)result;
    }
    /* The length that came out is the truth, not the declared one. */
    epal_free(frame->data);
    frame->data = inflated;
    /* The length is clamped to the capacity in case the callback reports more. */
    frame->data_length = (uint32_t)(length < capacity ? length : capacity);
    return 0;
}

static epal_error_t copy_data(id3_frame* frame, const unsigned char* bytes, uint32_t count) {
    frame->data = epal_malloc(count ? count : 1u);
    if (frame->data == NULL) return ID3_ERR_NO_MEMORY;
    if (count) memcpy(frame->data, bytes, count);
    frame->data_length = count;
    return 0;
}

/* The data of a frame whose header was read: the extra fields of its flags,
 * then its contents, unsynchronised and inflated as it says. */
static epal_error_t read_frame_data(const id3_header* h, const id3_config* config,
                                    const unsigned char* bytes, uint32_t size, id3_frame* frame) {
    /* A raw frame is written back by id3_io_encode_frame with its header flags and bytes
       unchanged; an ID3v2.4 compressed frame without the data length flag also goes raw, since
       nothing gives its inflated size. */
    const uint8_t format = frame->format_flags;
    const uint32_t extra = id3_io_frame_extra_length(h->major, format);
    /* Flags that promise more than the frame holds: keep its bytes as they
     * are, so that they survive a write, and read on. */
    if (extra > size ||
        (h->major == 4 && (format & ID3_V24_COMPRESSED) && !(format & ID3_V24_DATA_LENGTH))) {
        frame->raw = 1;
        return copy_data(frame, bytes, size);
    }
    const unsigned char* p = bytes;
    if (h->major == 3 && (format & ID3_V23_COMPRESSED)) {
        /* The extra fields come in order group, encryption, data length; the ID3v2.3 decompressed
           size is plain big-endian, the ID3v2.4 data length syncsafe. */
        frame->declared_length = be32(p);
    } else if (h->major == 4) {
        if (format & ID3_V24_GROUP) frame->group = *p++;
        if (format & ID3_V24_ENCRYPTED) frame->encryption = *p++;
        if (format & ID3_V24_DATA_LENGTH) frame->declared_length = id3_syncsafe_decode(p);
    }
    /* The contents are copied after the extra bytes, so the frame outlives the area. */
    epal_error_t error = copy_data(frame, bytes + extra, size - extra);
    if (error) return error;
    /* ID3v2.4 unsynchronises frame by frame; the others whole tags, already
     * undone in the area. */
    if (h->major == 4 && ((h->flags & ID3_TAG_UNSYNC) || (format & ID3_V24_UNSYNC))) {
        int after_ff = 0;
        frame->data_length =
            (uint32_t)id3_unsync_remove(frame->data, frame->data_length, &after_ff);
    }
    /* Encrypted data cannot be inflated: it is kept as stored. */
    if (frame_is_compressed(h->major, format) && !frame_is_encrypted(h->major, format)) {
        error = decompress_frame(config, frame);
    }
    return error;
}

epal_error_t id3_io_read_frame(const id3_area* area, const id3_header* h, const id3_config* config,
                               uint32_t* position, int with_data, id3_frame** result) {
    /* limit is where frames must end by the header; available is where the bytes read end, which
       is earlier when the file is short. */
    const uint64_t limit = area->limit;
    const uint64_t available = (uint64_t)ID3_HEADER_SIZE + area->length;
    const uint32_t at = *position;
    /* Reaching the limit exactly is the normal end of the frames. */
    if (at >= limit) return ID3_ERR_UNEXPECTED_END;
    if (at < ID3_HEADER_SIZE) return ID3_ERR_INVALID_ARG;

    const size_t id_length = id3_id_length(h->major);
    const size_t header_length = frame_header_length(h->major);
    /* Only the identifier bytes that fit before the limit are checked, so a short zero tail still
       reads as padding. */
    const size_t want = limit - at < id_length ? (size_t)(limit - at) : id_length;
    /* The file ends inside the tag area. */
    if (at + want > available) return ID3_ERR_IO;
    const unsigned char* header = area->bytes + (at - ID3_HEADER_SIZE);
    size_t zeros = 0;
    while (zeros < want && header[zeros] == 0) ++zeros;
    /* An all-zero identifier is padding; a nonzero one cut off by the limit makes the tag bad. */
    if (zeros == want) return ID3_ERR_PADDING;
    if (want < id_length) return ID3_ERR_BAD_TAG;
    if (!id3_id_is_valid((const char*)header, id_length, h->major)) return ID3_ERR_BAD_FRAME;
    if (at + header_length > limit) return ID3_ERR_BAD_FRAME;
    if (at + header_length > available) return ID3_ERR_IO;

    uint32_t size;
    /* ID3v2.2 sizes are 24-bit big-endian; ID3v2.4 sizes are syncsafe, but a size with any high
       bit set is read as plain big-endian instead. */
    if (h->major == 2) {
        size = (uint32_t)header[3] << 16 | (uint32_t)header[4] << 8 | header[5];
    } else if (h->major == 4 && !(header[4] & 0x80) && !(header[5] & 0x80) &&
               !(header[6] & 0x80) && !(header[7] & 0x80)) {
        size = id3_syncsafe_decode(header + 4);
    } else {
        size = be32(header + 4);
    }
    /* The frame, its own header included, must end inside the tag area. */
    if ((uint64_t)at + header_length + size > limit) return ID3_ERR_BAD_FRAME;
    if ((uint64_t)at + header_length + size > available) return ID3_ERR_IO;
    /* When only headers are read, a zero-size frame is refused; with data it is accepted. */
    if (!with_data && size == 0) return ID3_ERR_BAD_FRAME;

    id3_frame* frame = id3_frame_new(h->major, h->revision);
    if (frame == NULL) return ID3_ERR_NO_MEMORY;
    memcpy(frame->id, header, id_length);
    frame->stored_size = size;
    /* ID3v2.2 frame headers have no flag bytes. */
    if (h->major > 2) {
        frame->status_flags = header[8];
        frame->format_flags = header[9];
    }
    if (with_data) {
        const epal_error_t error = read_frame_data(h, config, header + header_length, size, frame);
        if (error) {
            id3_frame_free(frame);
            return error;
        }
    }
    *position = (uint32_t)(at + header_length + size);
    *result = frame;
    return 0;
}

/* Keeps the area from position on as the tag's unread bytes. */
static epal_error_t keep_unread(id3_tag* tag, const id3_area* area, uint32_t position) {
    /* The position comes from a frame start, so it is at least the header size; nothing past the
       image is kept. */
    const uint64_t offset = position - (uint64_t)ID3_HEADER_SIZE;
    if (offset >= area->length) return 0;
    const uint32_t count = (uint32_t)(area->length - offset);
    tag->unread = epal_malloc(count);
    if (tag->unread == NULL) return ID3_ERR_NO_MEMORY;
    memcpy(tag->unread, area->bytes + offset, count);
    tag->unread_length = count;
    return 0;
}

epal_error_t id3_io_load_frames(id3_tag* tag) {
    epal_error_t error = id3_io_read_header(tag->file, tag->header);
    if (error) return error;
    tag->major = tag->header->major;
    tag->revision = tag->header->revision;
    id3_area area;
    error = id3_io_load_area(tag->file, tag->header, &area);
    if (error) return error;
    /* missing counts declared tag bytes the file does not hold, measured in stored bytes when
       stuffing was removed, since the declared size counts those. */
    tag->missing = area.whole_unsync ? tag->header->tag_size - area.stored_length
                                     : tag->header->tag_size - area.length;
    uint32_t position = id3_io_frames_start(tag->header);
    for (;;) {
        const uint32_t start = position;
        id3_frame* frame = NULL;
        error = id3_io_read_frame(&area, tag->header, tag->config, &position, 1, &frame);
        /* The loop ends without error at the limit, or at padding that stays zero to the image
           end; padding followed by nonzero bytes is treated as unreadable. */
        if (error == ID3_ERR_UNEXPECTED_END ||
            (error == ID3_ERR_PADDING && id3_area_zero_from(&area, start))) {
            error = 0;
            break;
        }
        /* A frame header that cannot be read hides where the next frame
         * starts: the rest of the area is kept as it is. */
        if (error == ID3_ERR_PADDING || error == ID3_ERR_BAD_FRAME || error == ID3_ERR_BAD_TAG ||
            error == ID3_ERR_IO) {
            /* Keeping from start, not from position, keeps the bytes of the frame that failed. */
            error = keep_unread(tag, &area, start);
            break;
        }
        /* Other errors, such as failed allocation or decompression, end the load with that error. */
        if (error) break;
        error = id3_list_append(tag, frame);
        if (error) {
            /* The frame stays ours to free when the append fails. */
            id3_frame_free(frame);
            break;
        }
    }
    id3_area_free(&area);
    return error;
}

/* Frame sizes as stored in a frame header of the version. */
static epal_error_t put_frame_size(uint8_t major, size_t size, unsigned char* header) {
    /* ID3v2.2 sizes have 24 bits and the others 28, checked before any byte is written. */
    if (size > (major == 2 ? ID3_MAX_V22_FRAME_SIZE : ID3_MAX_TAG_SIZE)) return ID3_ERR_INVALID_ARG;
    if (major == 2) {
        header[3] = (unsigned char)(size >> 16);
        header[4] = (unsigned char)(size >> 8);
        header[5] = (unsigned char)size;
    } else if (major == 4) {
        id3_syncsafe_encode((uint32_t)size, header + 4);
    } else {
        id3_put_be32((uint32_t)size, header + 4);
    }
    return 0;
}

/* A frame kept as stored goes back with its flags and bytes unchanged. */
static epal_error_t encode_raw_frame(const id3_frame* f, uint8_t major, id3_buffer* out) {
    /* ID3v2.2 headers use only their first 6 bytes, so the append drops the flag bytes at 8 and 9. */
    unsigned char header[10] = {0};
    memcpy(header, f->id, id3_id_length(major));
    epal_error_t error = put_frame_size(major, f->data_length, header);
    if (error) return error;
    header[8] = f->status_flags;
    header[9] = f->format_flags;
    error = id3_buffer_append(out, header, frame_header_length(major));
    if (!error) error = id3_buffer_append(out, f->data, f->data_length);
    return error;
}

epal_error_t id3_io_encode_frame(const id3_frame* f, uint8_t major, int tag_unsync,
                                 const id3_config* config, id3_buffer* out) {
    const size_t id_length = id3_id_length(major);
    /* A frame is never converted: its own major version must match the tag's. */
    if (!id3_id_is_valid(f->id, strlen(f->id), major)) return ID3_ERR_BAD_FRAME;
    if (f->major != major) return ID3_ERR_CANNOT_CONVERT;
    if (f->raw) return encode_raw_frame(f, major, out);
    /* Only the flags the version defines may be set: 0xE0 in each ID3v2.3 byte, 0x70 in the
       ID3v2.4 status byte and 0x4F in its format byte. */
    if (major == 3 && ((f->status_flags & ~0xE0) || (f->format_flags & ~0xE0))) {
        return ID3_ERR_BAD_FLAGS;
    }
    if (major == 4 && ((f->status_flags & ~0x70) || (f->format_flags & ~0x4F))) {
        return ID3_ERR_BAD_FLAGS;
    }
    if (major > 2 && (f->stored_size == 0 || f->data == NULL)) return ID3_ERR_INVALID_ARG;
    if (f->data == NULL && f->data_length) return ID3_ERR_INVALID_ARG;

    uint8_t format = f->format_flags;
    const int encrypted = frame_is_encrypted(major, format);
    const unsigned char* payload = f->data;
    unsigned long payload_length = f->data_length;
    unsigned char* compressed = NULL;
    if (frame_is_compressed(major, format) && !encrypted) {
        if (config->compress == NULL) return ID3_ERR_NO_COMPRESS;
        /* Without a bound callback the estimate is the input plus 0.1% plus 13 bytes: 10000 bytes
           get 10023. */
        unsigned long bound = config->compress_bound
                                  ? config->compress_bound(f->data_length)
                                  : f->data_length + f->data_length / 1000 + 13;
        compressed = epal_malloc(bound);
        if (compressed == NULL) return ID3_ERR_NO_MEMORY;
        /* bound goes in as the room available and comes back as the compressed length. */
        const int result = config->compress(compressed, &bound, f->data, f->data_length);
        if (result != 0) {
            epal_free(compressed);
            return (epal_error_t)result;
        }
        payload = compressed;
        payload_length = bound;
    }
    /* Kept-as-stored frames keep their declared length; others declare their data. */
    const uint32_t declared = encrypted ? f->declared_length : f->data_length;
    unsigned char extras[6];
    size_t extra = 0;
    if (major == 3 && (format & ID3_V23_COMPRESSED)) {
        id3_put_be32(declared, extras);
        extra = 4;
    } else if (major == 4) {
        /* A compressed ID3v2.4 frame always gets the data length flag, since read_frame_data keeps
           one without it raw. */
        if (format & ID3_V24_COMPRESSED) format |= ID3_V24_DATA_LENGTH;
        if (format & ID3_V24_GROUP) extras[extra++] = f->group;
        if (format & ID3_V24_ENCRYPTED) extras[extra++] = f->encryption;
        if (format & ID3_V24_DATA_LENGTH) {
            if (declared > ID3_MAX_TAG_SIZE) {
                epal_free(compressed);
                return ID3_ERR_INVALID_ARG;
            }
            id3_syncsafe_encode(declared, extras + extra);
            extra += 4;
        }
    }

    /* A zeroed header is appended first and filled in after the body, because the size is only
       known once stuffing has added its zeros. */
    const size_t start = out->length;
    unsigned char header[10] = {0};
    epal_error_t error = id3_buffer_append(out, header, frame_header_length(major));
    if (!error) error = id3_buffer_append(out, extras, extra);
    /* ID3v2.2 and ID3v2.3 tags are unsynchronised whole, by the caller. */
    const int unsync = major == 4 && (tag_unsync || (format & ID3_V24_UNSYNC));
    if (!error) {
        error = unsync ? id3_unsync_append(out, payload, payload_length)
                       : id3_buffer_append(out, payload, payload_length);
    }
    epal_free(compressed);
    if (error) {
        /* On failure out is cut back to where this frame began, leaving earlier frames in it as
           they were. */
        out->length = start;
        return error;
    }
    /* The size counts the extra bytes and the possibly stuffed payload, not the frame header. */
    const size_t size = out->length - start - frame_header_length(major);
    /* The pointer is taken after every append, since growing out may move its data. */
    unsigned char* h = out->data + start;
    memcpy(h, f->id, id_length);
    error = put_frame_size(major, size, h);
    if (error) {
        out->length = start;
        return error;
    }
    if (major > 2) {
        h[8] = f->status_flags;
        h[9] = format;
    }
    return 0;
}
