/*
 * The layout of an ID3v2 tag in a file, writing side: writing frames into
 * the tag area, growing the area over the audio, erasing the tag, removing a
 * frame in the file, copying a tag between files, and rewriting a tag
 * unsynchronised.
 *
 * Every frame is checked and encoded in memory before the file is touched,
 * so a frame that cannot be written leaves the file as it was. A transfer
 * that fails half-way leaves the file as far as it got.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "library/id3/id3_internal.h"

static epal_error_t write_exact(int file, int64_t offset, const void* buffer, size_t count) {
    const int64_t put = epal_file_write_at(file, offset, buffer, count);
    if (put < 0) return epal_last_error();
    return (size_t)put == count ? 0 : ID3_ERR_IO;
}

static epal_error_t file_length(int file, int64_t* length) {
    *length = epal_file_length(file);
    return *length < 0 ? epal_last_error() : 0;
}

static epal_error_t block_buffer(const id3_config* config, unsigned char** buffer) {
    if (config->block_size == 0) return ID3_ERR_INVALID_ARG;
    *buffer = epal_malloc(config->block_size);
    return *buffer ? 0 : ID3_ERR_NO_MEMORY;
}

/* Sets [at, at + count) to zero. */
static epal_error_t fill_zeros(int file, const id3_config* config, int64_t at, int64_t count) {
    int64_t length;
    epal_error_t error = file_length(file, &length);
    if (error) return error;
    if (at < 0 || count < 0 || at + count > length) return ID3_ERR_INVALID_ARG;
    if (count == 0) return 0;
    unsigned char* zeros;
    error = block_buffer(config, &zeros);
    if (error) return error;
    memset(zeros, 0, config->block_size);
    while (!error && count > 0) {
        const size_t n = count < config->block_size ? (size_t)count : config->block_size;
        error = write_exact(file, at, zeros, n);
        at += (int64_t)n;
        count -= (int64_t)n;
    }
    epal_free(zeros);
    return error;
}

/* Makes the file count bytes longer and moves [at, end) count bytes further,
 * from the end towards at, so that nothing is overwritten before it moved;
 * the count bytes at at become zero. */
static epal_error_t insert_space(int file, const id3_config* config, int64_t at, int64_t count) {
    int64_t length;
    epal_error_t error = file_length(file, &length);
    if (error) return error;
    if (at < 0 || at > length || count < 0) return ID3_ERR_INVALID_ARG;
    if (count == 0) return 0;
    unsigned char* block;
    error = block_buffer(config, &block);
    if (error) return error;
    error = epal_file_truncate(file, length + count);
    int64_t position = length;
    while (!error && position > at) {
        const size_t n =
            position - at < config->block_size ? (size_t)(position - at) : config->block_size;
        position -= (int64_t)n;
        error = id3_io_read_exact(file, position, block, n);
        if (!error) error = write_exact(file, position + count, block, n);
    }
    epal_free(block);
    return error ? error : fill_zeros(file, config, at, count);
}

/* Moves [from, end) to dest (< from), front to back. */
static epal_error_t move_down(int file, const id3_config* config, int64_t from, int64_t end,
                              int64_t dest) {
    int64_t length;
    epal_error_t error = file_length(file, &length);
    if (error) return error;
    if (dest < 0 || dest > from || from > end || end > length) return ID3_ERR_INVALID_ARG;
    unsigned char* block;
    error = block_buffer(config, &block);
    if (error) return error;
    while (!error && from < end) {
        const size_t n =
            end - from < config->block_size ? (size_t)(end - from) : config->block_size;
        error = id3_io_read_exact(file, from, block, n);
        if (!error) error = write_exact(file, dest, block, n);
        from += (int64_t)n;
        dest += (int64_t)n;
    }
    epal_free(block);
    return error;
}

/* Copies count bytes from one file to another through one block. */
static epal_error_t copy_between(int from, int64_t from_offset, int to, int64_t to_offset,
                                 int64_t count, const id3_config* config) {
    unsigned char* block;
    epal_error_t error = block_buffer(config, &block);
    if (error) return error;
    while (!error && count > 0) {
        const size_t n = count < config->block_size ? (size_t)count : config->block_size;
        error = id3_io_read_exact(from, from_offset, block, n);
        if (!error) error = write_exact(to, to_offset, block, n);
        from_offset += (int64_t)n;
        to_offset += (int64_t)n;
        count -= (int64_t)n;
    }
    epal_free(block);
    return error;
}

/* The extended header as stored: as it was read, with the ID3v2.3 fields
 * the header record keeps true; unsynchronised with a whole-tag
 * unsynchronised tag. */
static epal_error_t encode_extended_header(const id3_header* h, id3_buffer* out) {
    unsigned char e[ID3_MAX_EXT_HEADER];
    memcpy(e, h->ext_raw, h->ext_length);
    if (h->major == 3) {
        /* Bytes past the known fields go back as they were read. */
        id3_put_be32(h->ext_size, e);
        e[4] = (unsigned char)(h->ext_flags >> 8);
        e[5] = (unsigned char)h->ext_flags;
        id3_put_be32(h->padding_size, e + 6);
        if (h->ext_size == 10) id3_put_be32(h->crc, e + 10);
    }
    return id3_io_whole_unsync(h) ? id3_unsync_append(out, e, h->ext_length)
                                  : id3_buffer_append(out, e, h->ext_length);
}

/* Writes the tag header, its extended header and, for a tag that declares
 * one, the footer at the end of the area (where growing moved the old one).
 * A footer that the header declares but the file does not hold is not
 * written: those bytes are audio. An unsynchronised extended header whose
 * stored length would change stays as it is, since the frames follow it. */
static epal_error_t write_header(int file, const id3_header* h) {
    id3_buffer bytes;
    id3_buffer_init(&bytes);
    unsigned char b[ID3_HEADER_SIZE];
    memcpy(b, "ID3", 3);
    b[3] = h->major;
    b[4] = h->revision;
    b[5] = h->flags;
    id3_syncsafe_encode(h->tag_size, b + 6);
    epal_error_t error = id3_buffer_append(&bytes, b, sizeof b);
    if (!error && (h->flags & ID3_TAG_EXTENDED)) {
        error = encode_extended_header(h, &bytes);
        if (!error && bytes.length != ID3_HEADER_SIZE + h->ext_stored_length) {
            bytes.length = ID3_HEADER_SIZE;
        }
    }
    if (!error) error = write_exact(file, 0, bytes.data, bytes.length);
    id3_buffer_free(&bytes);
    if (!error && h->major == 4 && (h->flags & ID3_TAG_FOOTER)) {
        const int64_t at = (int64_t)ID3_HEADER_SIZE + h->tag_size;
        unsigned char mark[3];
        if (id3_io_read_exact(file, at, mark, sizeof mark) == 0 && memcmp(mark, "3DI", 3) == 0) {
            memcpy(b, "3DI", 3);
            error = write_exact(file, at, b, ID3_HEADER_SIZE);
        }
    }
    return error;
}

/* An unsynchronised rewrite drops what no longer holds: the ID3v2.3 CRC and
 * the ID3v2.4 extended flags. */
static epal_error_t prepare_unsync_header(id3_header* h) {
    h->flags |= ID3_TAG_UNSYNC;
    if (!(h->flags & ID3_TAG_EXTENDED)) return 0;
    if (h->major == 3) {
        h->ext_size = 6;
        h->ext_flags &= 0x7FFF;
        h->crc = 0;
        h->ext_length = 10;
    } else {
        static const unsigned char k_plain[] = {0x00, 0x00, 0x00, 0x06, 0x01, 0x00};
        memcpy(h->ext_raw, k_plain, sizeof k_plain);
        h->ext_size = sizeof k_plain;
        h->ext_length = sizeof k_plain;
        h->ext_flags = 0;
    }
    id3_buffer stored;
    id3_buffer_init(&stored);
    const epal_error_t error = encode_extended_header(h, &stored);
    h->ext_stored_length = (uint32_t)stored.length;
    id3_buffer_free(&stored);
    return error;
}

/* The end of the frames in the file's tag, in tag coordinates. A tag that
 * holds what cannot be read is refused: the new frames would overwrite it. */
static epal_error_t find_frames_end(const id3_area* area, const id3_header* h,
                                    const id3_config* config, uint32_t* end) {
    uint32_t position = id3_io_frames_start(h);
    for (;;) {
        id3_frame* frame = NULL;
        const uint32_t start = position;
        const epal_error_t error = id3_io_read_frame(area, h, config, &position, 0, &frame);
        if (error == ID3_ERR_UNEXPECTED_END ||
            (error == ID3_ERR_PADDING && id3_area_zero_from(area, start))) {
            *end = start;
            return 0;
        }
        if (error) return error;
        id3_frame_free(frame);
    }
}

/* A scratch file in the temporary folder, removed from the folder at once so
 * that nothing is left behind; it goes when it is closed. */
static int open_scratch(void) {
    const char* folder = getenv("TMPDIR");
    if (folder == NULL || folder[0] == '\0') folder = "/tmp";
    char path[4096];
    if (snprintf(path, sizeof path, "%s/ecddb-XXXXXX", folder) >= (int)sizeof path) {
        epal_set_last_error(EPAL_FS_ERR_BAD_FILE_NAME);
        return -1;
    }
    const int file = mkostemp(path, O_CLOEXEC);
    if (file < 0) {
        epal_set_last_error(epal_error_from_errno(errno));
        return -1;
    }
    unlink(path);
    return file;
}

/* Writes the frames of [start, end) of a tag that is not unsynchronised yet
 * to the scratch file, unsynchronised: ID3v2.4 frame by frame (each unless
 * it already is), the other versions as one stream. Returns the bytes
 * written. */
static epal_error_t unsync_frames_to_scratch(const id3_area* area, const id3_header* h,
                                             const id3_config* config, uint32_t start, uint32_t end,
                                             int scratch, uint32_t* written) {
    const unsigned char* const bytes = area->bytes - ID3_HEADER_SIZE;
    id3_buffer out;
    id3_buffer_init(&out);
    epal_error_t error = 0;
    if (h->major != 4) {
        error = id3_unsync_append(&out, bytes + start, end - start);
    }
    uint32_t position = start;
    while (!error && h->major == 4 && position < end) {
        id3_frame* frame = NULL;
        const uint32_t at = position;
        error = id3_io_read_frame(area, h, config, &position, 0, &frame);
        if (error) break;
        const uint8_t format = frame->format_flags;
        const uint32_t stored = frame->stored_size;
        id3_frame_free(frame);

        const uint32_t extra = id3_io_frame_extra_length(h->major, format);
        const size_t header_at = out.length;
        error = extra > stored ? ID3_ERR_BAD_FRAME : 0;
        if (!error) error = id3_buffer_append(&out, bytes + at, 10u + extra);
        if (!error) {
            const unsigned char* data = bytes + at + 10u + extra;
            error = (format & ID3_V24_UNSYNC) ? id3_buffer_append(&out, data, stored - extra)
                                              : id3_unsync_append(&out, data, stored - extra);
        }
        const size_t size = out.length - header_at - 10u;
        if (!error && size > ID3_MAX_TAG_SIZE) error = ID3_ERR_INVALID_ARG;
        if (!error) id3_syncsafe_encode((uint32_t)size, out.data + header_at + 4);
    }
    if (!error && out.length > ID3_MAX_TAG_SIZE) error = ID3_ERR_INVALID_ARG;
    if (!error) error = write_exact(scratch, 0, out.data, out.length);
    *written = (uint32_t)out.length;
    id3_buffer_free(&out);
    return error;
}

/* Bytes as stored in a tag: unsynchronised with a whole-tag unsynchronised
 * ID3v2.2 or ID3v2.3 tag (their writers unsynchronise the finished tag). */
static epal_error_t store_bytes(id3_buffer* plain, uint8_t major, int tag_unsync,
                                id3_buffer* stored) {
    epal_error_t error = 0;
    if (tag_unsync && major <= 3) {
        error = id3_unsync_append(stored, plain->data, plain->length);
        id3_buffer_free(plain);
    } else {
        *stored = *plain;
        id3_buffer_init(plain);
    }
    return error;
}

/* The frames as they are stored in the tag. */
static epal_error_t encode_frames(id3_frame* const* frames, size_t count, uint8_t major,
                                  int tag_unsync, const id3_config* config, id3_buffer* encoded) {
    id3_buffer plain;
    id3_buffer_init(&plain);
    epal_error_t error = 0;
    /* What could not be read goes last: readers that stop at it still see
     * every other frame. */
    for (int raw = 0; raw <= 1; ++raw) {
        for (size_t i = 0; !error && i < count; ++i) {
            if (frames[i]->raw != raw) continue;
            error = id3_io_encode_frame(frames[i], major, tag_unsync, config, &plain);
        }
    }
    if (!error) error = store_bytes(&plain, major, tag_unsync, encoded);
    id3_buffer_free(&plain);
    return error;
}

epal_error_t id3_io_write_frames(int file, const id3_config* config, id3_frame* const* frames,
                                 size_t count, const unsigned char* unread, size_t unread_length,
                                 int erase_first) {
    if (config->block_size == 0) return ID3_ERR_INVALID_ARG;
    id3_header h;
    epal_error_t error = id3_io_read_header(file, &h);
    const int has_tag = error == 0;
    if (error && error != ID3_ERR_NOT_FOUND) return error;
    if (!has_tag && count == 0) return 0;
    /* A tag area that runs past the end of the file cannot be rewritten in
     * place: refuse it before anything is written. */
    if (has_tag) {
        error = id3_io_check_in_file(file, 0, (uint64_t)ID3_HEADER_SIZE + h.tag_size);
        if (error) return error;
    }

    const uint8_t major = has_tag ? h.major : frames[0]->major;
    if (!has_tag) {
        memset(&h, 0, sizeof h);
        h.major = major;
        if (config->unsynchronise && major >= 3) h.flags = ID3_TAG_UNSYNC;
        h.tag_size = config->padding;
    }
    /* A frame that must be unsynchronised turns the whole tag unsynchronised,
     * when the configuration asks for it. */
    int rewrite = 0;
    if (has_tag && config->unsynchronise && !(h.flags & ID3_TAG_UNSYNC)) {
        for (size_t i = 0; i < count && !rewrite; ++i) {
            rewrite = frames[i]->data && id3_unsync_needed(frames[i]->data, frames[i]->data_length);
        }
    }
    const int tag_unsync = (h.flags & ID3_TAG_UNSYNC) || rewrite;

    /* Every check and every encoding happens before the file is touched. */
    id3_buffer encoded;
    id3_buffer_init(&encoded);
    id3_buffer tail;
    id3_buffer_init(&tail);
    error = encode_frames(frames, count, major, tag_unsync, config, &encoded);
    if (!error && unread_length) {
        id3_buffer plain;
        id3_buffer_init(&plain);
        error = id3_buffer_append(&plain, unread, unread_length);
        if (!error) error = store_bytes(&plain, major, tag_unsync, &tail);
        id3_buffer_free(&plain);
    }
    if (error) {
        id3_buffer_free(&encoded);
        id3_buffer_free(&tail);
        return error;
    }

    uint32_t existing_end = id3_io_frames_file_start(&h);
    int scratch = -1;
    uint32_t scratch_length = 0;
    if (has_tag && !erase_first) {
        id3_area area;
        error = id3_io_load_area(file, &h, &area);
        uint32_t end = 0;
        if (!error) error = find_frames_end(&area, &h, config, &end);
        if (!error) existing_end = (uint32_t)id3_area_file_offset(&area, end);
        if (!error && rewrite) {
            scratch = open_scratch();
            error = scratch < 0 ? epal_last_error() : 0;
            if (!error) {
                error = unsync_frames_to_scratch(&area, &h, config, id3_io_frames_start(&h), end,
                                                 scratch, &scratch_length);
            }
        }
        id3_area_free(&area);
    }
    if (!error && rewrite) {
        error = prepare_unsync_header(&h);
        existing_end = id3_io_frames_file_start(&h) + scratch_length;
    }

    const uint64_t area_end = (uint64_t)ID3_HEADER_SIZE + h.tag_size;
    const uint64_t needed_end = (uint64_t)existing_end + encoded.length + tail.length;
    uint64_t grow = 0;
    if (!error && needed_end > area_end) grow = config->padding + (needed_end - area_end);
    if (!error && (uint64_t)h.tag_size + grow > ID3_MAX_TAG_SIZE) error = ID3_ERR_INVALID_ARG;

    /* From here on the file changes. */
    if (!error) {
        if (!has_tag) {
            error = insert_space(file, config, 0, (int64_t)(ID3_HEADER_SIZE + h.tag_size + grow));
        } else if (grow) {
            error = insert_space(file, config, (int64_t)area_end, (int64_t)grow);
        }
        h.tag_size += (uint32_t)grow;
    }
    if (!error && scratch >= 0) {
        error =
            copy_between(scratch, 0, file, id3_io_frames_file_start(&h), scratch_length, config);
    }
    if (!error) error = write_exact(file, existing_end, encoded.data, encoded.length);
    /* The unread bytes end the area, as they did: a frame in them that ran
     * past the end still does, whatever the padding before them. */
    const uint64_t frames_end = (uint64_t)existing_end + encoded.length;
    const uint64_t tail_start = (uint64_t)ID3_HEADER_SIZE + h.tag_size - tail.length;
    if (!error) {
        error = fill_zeros(file, config, (int64_t)frames_end, (int64_t)(tail_start - frames_end));
    }
    if (!error && tail.length)
        error = write_exact(file, (int64_t)tail_start, tail.data, tail.length);
    /* Keep an ID3v2.3 extended header's padding size true. */
    if (h.major == 3 && (h.flags & ID3_TAG_EXTENDED)) {
        h.padding_size = (uint32_t)(tail_start - frames_end);
    }
    if (!error) error = write_header(file, &h);
    if (scratch >= 0) epal_file_close(scratch);
    id3_buffer_free(&encoded);
    id3_buffer_free(&tail);
    return error;
}

epal_error_t id3_io_check_appendable(int file, const id3_config* config) {
    id3_header h;
    epal_error_t error = id3_io_read_header(file, &h);
    if (error) return error == ID3_ERR_NOT_FOUND ? 0 : error;
    id3_area area;
    error = id3_io_load_area(file, &h, &area);
    uint32_t end = 0;
    if (!error) error = find_frames_end(&area, &h, config, &end);
    id3_area_free(&area);
    return error;
}

epal_error_t id3_io_erase_tag(int file, const id3_config* config) {
    id3_header h;
    epal_error_t error = id3_io_read_header(file, &h);
    if (error) return error;
    const uint32_t start = id3_io_frames_file_start(&h);
    const uint64_t end = (uint64_t)ID3_HEADER_SIZE + h.tag_size;
    error = id3_io_check_in_file(file, 0, end);
    if (error) return error;
    if (h.major == 3 && (h.flags & ID3_TAG_EXTENDED)) h.padding_size = (uint32_t)(end - start);
    error = write_header(file, &h);
    if (!error) error = fill_zeros(file, config, start, (int64_t)(end - start));
    return error;
}

epal_error_t id3_io_remove_frame_at(int file, const id3_config* config, uint32_t position) {
    id3_header h;
    epal_error_t error = id3_io_read_header(file, &h);
    if (error) return error;
    id3_area area;
    error = id3_io_load_area(file, &h, &area);
    if (error) return error;
    id3_frame* frame = NULL;
    uint32_t next = position;
    error = id3_io_read_frame(&area, &h, config, &next, 0, &frame);
    const int64_t start = id3_area_file_offset(&area, position);
    const int64_t end = id3_area_file_offset(&area, next);
    id3_area_free(&area);
    if (error) return error;
    id3_frame_free(frame);
    const int64_t area_end = (int64_t)ID3_HEADER_SIZE + h.tag_size;
    const int64_t length = end - start;
    error = move_down(file, config, end, area_end, start);
    if (!error) error = fill_zeros(file, config, area_end - length, length);
    return error;
}

epal_error_t id3_io_copy_tag(int from, int to, const id3_config* config) {
    id3_header source;
    epal_error_t error = id3_io_read_header(from, &source);
    if (error) return error;
    if (from == to) return ID3_ERR_INVALID_ARG;
    id3_header target;
    error = id3_io_read_header(to, &target);
    const int target_has_tag = error == 0;
    if (error && error != ID3_ERR_NOT_FOUND) return error;

    /* The whole source tag must be there before the target changes. */
    error = id3_io_check_in_file(from, 0, (uint64_t)ID3_HEADER_SIZE + source.tag_size);
    if (error) return error;
    unsigned char header[ID3_HEADER_SIZE];
    error = id3_io_read_exact(from, 0, header, sizeof header);
    if (error) return error;
    /* The footer is not copied, so the copy must not announce one. */
    header[5] &= (unsigned char)~ID3_TAG_FOOTER;
    const int64_t source_total = (int64_t)ID3_HEADER_SIZE + source.tag_size;
    const int64_t target_total = target_has_tag ? (int64_t)ID3_HEADER_SIZE + target.tag_size : 0;

    if (target_has_tag && target.tag_size >= source.tag_size) {
        id3_syncsafe_encode(target.tag_size, header + 6);
        error = write_exact(to, 0, header, sizeof header);
        if (!error) {
            error =
                copy_between(from, ID3_HEADER_SIZE, to, ID3_HEADER_SIZE, source.tag_size, config);
        }
        if (!error) error = fill_zeros(to, config, source_total, target_total - source_total);
        return error;
    }
    error = insert_space(to, config, target_total, source_total - target_total);
    if (!error) error = write_exact(to, 0, header, sizeof header);
    if (!error) {
        error = copy_between(from, ID3_HEADER_SIZE, to, ID3_HEADER_SIZE, source.tag_size, config);
    }
    return error;
}
