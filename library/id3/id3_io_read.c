/*
 * The layout of an ID3v2 tag in a file, reading side: the tag header, the
 * extended header, frames with their extra bytes, unsynchronisation and
 * decompression. Also the encoding of one frame for writing.
 */
#include <string.h>

#include "library/id3/id3_internal.h"

/* Removing unsynchronisation reads the stored bytes through this buffer. */
#define ID3_UNSYNC_CHUNK 4096u
/* zlib cannot expand data more than about 1032 times; a larger declared
 * size is a lie, and no frame we accept inflates beyond 64 MiB. */
#define ID3_MAX_INFLATE_RATIO 1032u
#define ID3_MAX_INFLATED (64u * 1024u * 1024u)

uint32_t id3_syncsafe_decode(const unsigned char b[4]) {
    return ((uint32_t)(b[0] & 0x7F) << 21) | ((uint32_t)(b[1] & 0x7F) << 14) |
           ((uint32_t)(b[2] & 0x7F) << 7) | (uint32_t)(b[3] & 0x7F);
}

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
    return data[i] == 0xFF && i + 1 < length && (data[i + 1] == 0x00 || data[i + 1] >= 0x20);
}

int id3_unsync_needed(const unsigned char* data, size_t length) {
    for (size_t i = 0; i + 1 < length; ++i) {
        if (needs_stuffing(data, length, i)) return 1;
    }
    return 0;
}

epal_error_t id3_unsync_append(id3_buffer* out, const unsigned char* data, size_t length) {
    epal_error_t error = id3_buffer_reserve(out, length);
    for (size_t i = 0; !error && i < length; ++i) {
        error = id3_buffer_append_byte(out, data[i]);
        if (!error && needs_stuffing(data, length, i)) error = id3_buffer_append_byte(out, 0);
    }
    return error;
}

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
    const int64_t got = epal_file_read_at(file, offset, buffer, count);
    if (got < 0) return epal_last_error();
    return (size_t)got == count ? 0 : ID3_ERR_IO;
}

epal_error_t id3_io_check_in_file(int file, int64_t offset, uint64_t count) {
    const int64_t length = epal_file_length(file);
    if (length < 0) return epal_last_error();
    return offset >= 0 && (uint64_t)offset + count <= (uint64_t)length ? 0 : ID3_ERR_IO;
}

static epal_error_t read_extended_header(int file, id3_header* h) {
    unsigned char bytes[ID3_MAX_EXT_HEADER];
    const size_t available = h->tag_size < sizeof bytes ? h->tag_size : sizeof bytes;
    const int64_t got = epal_file_read_at(file, ID3_HEADER_SIZE, bytes, available);
    if (got < 0) return epal_last_error();
    if ((size_t)got < available) return ID3_ERR_IO;

    if (h->major == 3) {
        if (available < 10) return ID3_ERR_BAD_TAG;
        h->ext_size = be32(bytes);
        h->ext_flags = (uint16_t)(bytes[4] << 8 | bytes[5]);
        h->padding_size = be32(bytes + 6);
        /* It is 6 or 10 bytes long; the header writer puts back at most what
         * it can hold as read. */
        if (h->ext_size < 6 || h->ext_size > h->tag_size - 4 ||
            h->ext_size > sizeof h->ext_raw - 4) {
            return ID3_ERR_BAD_TAG;
        }
        if (h->ext_size == 10) h->crc = be32(bytes + 10);
        h->ext_length = h->ext_size + 4;
        memcpy(h->ext_raw, bytes, h->ext_length);
        return 0;
    }
    /* ID3v2.4: size, flag count, flag bytes, then length-prefixed data for
     * the flags 0x40, 0x20 and 0x10. */
    size_t at = 0;
    if (available < 5) return ID3_ERR_BAD_TAG;
    at = 4;
    const size_t flag_count = bytes[at++];
    if (at + flag_count > available) return ID3_ERR_BAD_TAG;
    h->ext_flags = flag_count ? bytes[at] : 0;
    at += flag_count;
    static const unsigned char k_data_flags[] = {0x40, 0x20, 0x10};
    for (size_t i = 0; i < sizeof k_data_flags; ++i) {
        if (!(h->ext_flags & k_data_flags[i])) continue;
        if (at >= available) return ID3_ERR_BAD_TAG;
        const size_t length = bytes[at++];
        if (at + length > available) return ID3_ERR_BAD_TAG;
        at += length;
    }
    h->ext_length = (uint32_t)at;
    h->ext_size = (uint32_t)at;
    memcpy(h->ext_raw, bytes, at);
    return 0;
}

epal_error_t id3_io_read_header(int file, id3_header* h) {
    unsigned char b[ID3_HEADER_SIZE];
    const int64_t got = epal_file_read_at(file, 0, b, sizeof b);
    if (got < 0) return epal_last_error();
    /* A file shorter than a header has no tag. */
    if ((size_t)got < sizeof b || memcmp(b, "ID3", 3) != 0) return ID3_ERR_NOT_FOUND;
    if (b[3] == 0xFF || b[4] == 0xFF || b[6] >= 0x80 || b[7] >= 0x80 || b[8] >= 0x80 ||
        b[9] >= 0x80) {
        return ID3_ERR_BAD_HEADER;
    }
    memset(h, 0, sizeof *h);
    h->major = b[3];
    h->revision = b[4];
    h->flags = b[5];
    h->tag_size = id3_syncsafe_decode(b + 6);
    uint8_t allowed;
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

uint32_t id3_io_frames_start(const id3_header* h) {
    return ID3_HEADER_SIZE + ((h->flags & ID3_TAG_EXTENDED) ? h->ext_length : 0);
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

uint32_t id3_io_frame_extra_length(uint8_t major, uint8_t format) {
    if (major == 3) return (format & ID3_V23_COMPRESSED) ? 4 : 0;
    if (major != 4) return 0;
    return ((format & ID3_V24_GROUP) ? 1u : 0u) + ((format & ID3_V24_ENCRYPTED) ? 1u : 0u) +
           ((format & ID3_V24_DATA_LENGTH) ? 4u : 0u);
}

/* Reads the stored data, removing unsynchronisation when asked. */
static epal_error_t read_frame_data(int file, int64_t offset, uint32_t stored, int unsync,
                                    id3_frame* frame) {
    epal_error_t error = id3_io_check_in_file(file, offset, stored);
    if (error) return error;
    frame->data = epal_malloc(stored);
    if (frame->data == NULL) return ID3_ERR_NO_MEMORY;
    if (!unsync) {
        frame->data_length = stored;
        return id3_io_read_exact(file, offset, frame->data, stored);
    }
    unsigned char chunk[ID3_UNSYNC_CHUNK];
    uint32_t done = 0;
    uint32_t kept = 0;
    int after_ff = 0;
    while (done < stored) {
        const uint32_t count = stored - done < sizeof chunk ? stored - done : (uint32_t)sizeof chunk;
        error = id3_io_read_exact(file, offset + done, chunk, count);
        if (error) return error;
        const size_t length = id3_unsync_remove(chunk, count, &after_ff);
        memcpy(frame->data + kept, chunk, length);
        kept += (uint32_t)length;
        done += count;
    }
    frame->data_length = kept;
    return 0;
}

static epal_error_t decompress_frame(const id3_config* config, id3_frame* frame) {
    if (config->decompress == NULL) return ID3_ERR_NO_DECOMPRESS;
    uint64_t limit = (uint64_t)frame->data_length * ID3_MAX_INFLATE_RATIO + 1024u;
    if (limit > ID3_MAX_INFLATED) limit = ID3_MAX_INFLATED;
    const uint32_t capacity =
        frame->declared_length < limit ? frame->declared_length : (uint32_t)limit;
    unsigned char* inflated = epal_malloc(capacity);
    if (inflated == NULL) return ID3_ERR_NO_MEMORY;
    unsigned long length = capacity;
    const int result = config->decompress(inflated, &length, frame->data, frame->data_length);
    if (result != 0) {
        epal_free(inflated);
        return (epal_error_t)result;
    }
    /* The length that came out is the truth, not the declared one. */
    epal_free(frame->data);
    frame->data = inflated;
    frame->data_length = (uint32_t)(length < capacity ? length : capacity);
    return 0;
}

epal_error_t id3_io_read_frame(int file, const id3_header* h, const id3_config* config,
                               uint32_t* position, int with_data, id3_frame** result) {
    const uint64_t area_end = (uint64_t)ID3_HEADER_SIZE + h->tag_size;
    const uint32_t at = *position;
    if (at >= area_end) return ID3_ERR_UNEXPECTED_END;

    const size_t id_length = id3_id_length(h->major);
    const size_t header_length = frame_header_length(h->major);
    unsigned char header[10];
    const size_t want = area_end - at < id_length ? (size_t)(area_end - at) : id_length;
    epal_error_t error = id3_io_read_exact(file, at, header, want);
    if (error) return error;
    size_t zeros = 0;
    while (zeros < want && header[zeros] == 0) ++zeros;
    if (zeros == want) return ID3_ERR_PADDING;
    if (want < id_length) return ID3_ERR_BAD_TAG;
    if (!id3_id_is_valid((const char*)header, id_length, h->major)) return ID3_ERR_BAD_FRAME;

    if (at + header_length > area_end) return ID3_ERR_BAD_FRAME;
    error = id3_io_read_exact(file, at + id_length, header + id_length, header_length - id_length);
    if (error) return error;

    uint32_t size;
    if (h->major == 2) {
        size = (uint32_t)header[3] << 16 | (uint32_t)header[4] << 8 | header[5];
    } else if (h->major == 4 && !(header[4] & 0x80) && !(header[5] & 0x80) &&
               !(header[6] & 0x80) && !(header[7] & 0x80)) {
        size = id3_syncsafe_decode(header + 4);
    } else {
        size = be32(header + 4);
    }
    /* The frame, its own header included, must end inside the tag area. */
    if ((uint64_t)at + header_length + size > area_end) return ID3_ERR_BAD_FRAME;
    if (!with_data && size == 0) return ID3_ERR_BAD_FRAME;

    id3_frame* frame = id3_frame_new(h->major, h->revision);
    if (frame == NULL) return ID3_ERR_NO_MEMORY;
    memcpy(frame->id, header, id_length);
    frame->stored_size = size;
    if (h->major > 2) {
        frame->status_flags = header[8];
        frame->format_flags = header[9];
    }
    if (with_data) {
        const uint8_t format = frame->format_flags;
        const uint32_t extra = id3_io_frame_extra_length(h->major, format);
        unsigned char extras[6];
        error = extra > size ? ID3_ERR_BAD_FRAME : 0;
        if (!error && h->major == 4 && (format & ID3_V24_COMPRESSED) &&
            !(format & ID3_V24_DATA_LENGTH)) {
            error = ID3_ERR_BAD_FRAME;
        }
        if (!error && extra) error = id3_io_read_exact(file, at + header_length, extras, extra);
        if (!error) {
            const unsigned char* p = extras;
            if (h->major == 3 && (format & ID3_V23_COMPRESSED)) {
                frame->declared_length = be32(p);
            } else if (h->major == 4) {
                if (format & ID3_V24_GROUP) frame->group = *p++;
                if (format & ID3_V24_ENCRYPTED) frame->encryption = *p++;
                if (format & ID3_V24_DATA_LENGTH) frame->declared_length = id3_syncsafe_decode(p);
            }
            const int unsync = (h->flags & ID3_TAG_UNSYNC) ||
                               (h->major == 4 && (format & ID3_V24_UNSYNC));
            error = read_frame_data(file, (int64_t)at + header_length + extra, size - extra, unsync,
                                    frame);
        }
        /* Encrypted data cannot be inflated: it is kept as stored. */
        if (!error && frame_is_compressed(h->major, format) &&
            !frame_is_encrypted(h->major, format)) {
            error = decompress_frame(config, frame);
        }
        if (error) {
            id3_frame_free(frame);
            return error;
        }
    }
    *position = (uint32_t)(at + header_length + size);
    *result = frame;
    return 0;
}

epal_error_t id3_io_load_frames(id3_tag* tag) {
    epal_error_t error = id3_io_read_header(tag->file, tag->header);
    if (error) return error;
    tag->major = tag->header->major;
    tag->revision = tag->header->revision;
    uint32_t position = id3_io_frames_start(tag->header);
    for (;;) {
        id3_frame* frame = NULL;
        error = id3_io_read_frame(tag->file, tag->header, tag->config, &position, 1, &frame);
        if (error == ID3_ERR_UNEXPECTED_END || error == ID3_ERR_PADDING) return 0;
        if (error) return error;
        error = id3_list_append(tag, frame);
        if (error) {
            id3_frame_free(frame);
            return error;
        }
    }
}

epal_error_t id3_io_encode_frame(const id3_frame* f, uint8_t major, int tag_unsync,
                                 const id3_config* config, id3_buffer* out) {
    const size_t id_length = id3_id_length(major);
    if (!id3_id_is_valid(f->id, strlen(f->id), major)) return ID3_ERR_BAD_FRAME;
    if (f->major != major) return ID3_ERR_CANNOT_CONVERT;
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
        unsigned long bound = config->compress_bound
                                  ? config->compress_bound(f->data_length)
                                  : f->data_length + f->data_length / 1000 + 13;
        compressed = epal_malloc(bound);
        if (compressed == NULL) return ID3_ERR_NO_MEMORY;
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

    const size_t start = out->length;
    unsigned char header[10] = {0};
    epal_error_t error = id3_buffer_append(out, header, frame_header_length(major));
    if (!error) error = id3_buffer_append(out, extras, extra);
    const int unsync = tag_unsync || (major == 4 && (format & ID3_V24_UNSYNC));
    if (!error) {
        error = unsync ? id3_unsync_append(out, payload, payload_length)
                       : id3_buffer_append(out, payload, payload_length);
    }
    epal_free(compressed);
    if (error) {
        out->length = start;
        return error;
    }
    const size_t size = out->length - start - frame_header_length(major);
    if (size > (major == 2 ? ID3_MAX_V22_FRAME_SIZE : ID3_MAX_TAG_SIZE)) {
        out->length = start;
        return ID3_ERR_INVALID_ARG;
    }
    unsigned char* h = out->data + start;
    memcpy(h, f->id, id_length);
    if (major == 2) {
        h[3] = (unsigned char)(size >> 16);
        h[4] = (unsigned char)(size >> 8);
        h[5] = (unsigned char)size;
    } else {
        if (major == 4) {
            id3_syncsafe_encode((uint32_t)size, h + 4);
        } else {
            id3_put_be32((uint32_t)size, h + 4);
        }
        h[8] = f->status_flags;
        h[9] = format;
    }
    return 0;
}
