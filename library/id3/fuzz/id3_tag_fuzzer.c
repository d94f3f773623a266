/*
 * libFuzzer target for the ID3v2 tag library: every input is a file that is
 * read in both load modes, queried through every getter, and written back.
 * A crash, a hang or a sanitizer report is a finding; error codes are not.
 */
#define _GNU_SOURCE
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include "library/id3/id3.h"

/* These adapters hand zlib to the configuration, so compressed frames are decoded and written
   instead of refused for lack of a codec. */
static int z_compress(unsigned char* d, unsigned long* dl, const unsigned char* s,
                      unsigned long sl) {
    return compress(d, dl, s, sl);
}

static int z_uncompress(unsigned char* d, unsigned long* dl, const unsigned char* s,
                        unsigned long sl) {
    return uncompress(d, dl, s, sl);
}

static unsigned long z_bound(unsigned long length) { return compressBound(length); }

/* An anonymous in-memory file gives a real descriptor, so reading and writing back go through the
   file layer without touching the disk. An empty input makes an empty file, and a short write
   drops the input. */
static int file_with(const uint8_t* data, size_t size) {
    const int file = memfd_create("id3-fuzz", MFD_CLOEXEC);
    if (file < 0) return -1;
    if (size && write(file, data, size) != (ssize_t)size) {
        close(file);
        return -1;
    }
    return file;
}

/* text is freed only when a getter succeeds, and it is reset to NULL before the next getter. */
static void query(id3_tag* tag) {
    char* text = NULL;
    epal_error_t (*const getters[])(id3_tag*, char**) = {
        id3_get_title, id3_get_lead_artist, id3_get_album,
        id3_get_band,  id3_get_genre,       id3_get_composer,
    };
    for (size_t i = 0; i < sizeof getters / sizeof getters[0]; ++i) {
        if (getters[i](tag, &text) == 0) epal_free(text);
        text = NULL;
    }
    int number = 0;
    int count = 0;
    id3_get_year(tag, &number);
    id3_get_original_year(tag, &number);
    id3_get_track(tag, &number, &count);
    id3_get_part_of_set(tag, &number, &count);
    /* Walks at most eight TXXX frames with no description filter, so each success hands out both
       texts to free. "Not found" ends the walk; other errors go on to the next index. */
    for (uint32_t index = 0; index < 8; ++index) {
        char* description = NULL;
        char* value = NULL;
        const epal_error_t error = id3_get_user_text(tag, &description, &value, index);
        if (error == 0) {
            epal_free(description);
            epal_free(value);
        } else if (error == ID3_ERR_NOT_FOUND) {
            break;
        }
    }
    unsigned char* identifier = NULL;
    size_t length = 0;
    if (id3_get_unique_file_id(tag, &identifier, &length) == 0) epal_free(identifier);
    /* Steps of 7 sample 13 kinds, from 0 to 84, across the table. */
    for (unsigned kind = 0; kind < ID3_KIND_COUNT; kind += 7) {
        if (id3_get_text_frame(tag, kind, &text) == 0) epal_free(text);
        text = NULL;
    }
}

static void edit(id3_tag* tag) {
    /* The trailing zero byte counts (sizeof is 5), because the identifier is bytes, not a
       terminated text. */
    static const unsigned char k_id[] = {'f', 'u', 'z', 'z', 0};
    /* The title carries a two-byte UTF-8 sequence, so writing exercises non-ASCII text. */
    id3_set_title(tag, "Fuzzed \xC3\xBF title");
    id3_set_track(tag, 7, 12);
    id3_set_unique_file_id(tag, k_id, sizeof k_id);
    id3_remove_frame(tag, ID3_KIND_TPE1);
}

static void run(const uint8_t* data, size_t size, uint32_t load_mode, uint8_t unsynchronise) {
    const int file = file_with(data, size);
    if (file < 0) return;
    id3_config config;
    id3_config_init(&config);
    config.load_mode = load_mode;
    config.unsynchronise = unsynchronise;
    config.compress = z_compress;
    config.compress_bound = z_bound;
    config.decompress = z_uncompress;

    id3_tag* tag = NULL;
    /* Results of the edits and of the write are ignored: only crashes, hangs and sanitizer reports
       count. */
    if (id3_tag_read(&tag, file, &config) == 0) {
        query(tag);
        edit(tag);
        id3_tag_write(tag);
        query(tag);
        id3_tag_free(&tag);
        /* Whatever was written must read back without harm. */
        if (id3_tag_read(&tag, file, &config) == 0) {
            query(tag);
            /* Clearing is exercised only in file mode, where it erases the tag in the file itself. */
            if (load_mode == ID3_LOAD_IN_FILE) id3_tag_clear(tag);
            id3_tag_free(&tag);
        }
    }
    close(file);
}

/* Four runs cover both load modes with unsynchronisation off and on. Each run builds its own file
   from the input, so one run's write-back never reaches the next. */
int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    run(data, size, ID3_LOAD_IN_MEMORY, 0);
    run(data, size, ID3_LOAD_IN_MEMORY, 1);
    run(data, size, ID3_LOAD_IN_FILE, 0);
    run(data, size, ID3_LOAD_IN_FILE, 1);
    return 0;
}
