/*
 * The ID3v2 tag library: reads the ID3v2.2, ID3v2.3 or ID3v2.4 tag at the
 * start of a file, finds, reads, replaces and removes frames, and writes the
 * frames back into the file.
 *
 * Every operation returns an error code of epal.h: 0 for success. The library
 * logs nothing; callers turn codes into text with epal_error_text().
 *
 * Ownership: texts and byte arrays handed out are new allocations that the
 * caller releases with epal_free(). A tag handle keeps a pointer to its
 * configuration, which must outlive it, and borrows its file, which the
 * caller opens and closes.
 *
 * Threads: a tag handle and its configuration belong to one thread at a
 * time; the library takes no locks.
 */
#ifndef KV_LIBRARY_ID3_ID3_H
#define KV_LIBRARY_ID3_ID3_H

#include <stddef.h>
#include <stdint.h>

#include "library/id3/epal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of the tag library (module 3). */
#define ID3_ERR_NO_MEMORY EPAL_MAKE_ERROR(EPAL_MODULE_ID3, EPAL_ERR_NO_MEMORY)
#define ID3_ERR_NOT_FOUND EPAL_MAKE_ERROR(EPAL_MODULE_ID3, EPAL_ERR_NOT_FOUND)
#define ID3_ERR_IO EPAL_MAKE_ERROR(EPAL_MODULE_ID3, EPAL_ERR_IO)
#define ID3_ERR_INVALID_ARG EPAL_MAKE_ERROR(EPAL_MODULE_ID3, EPAL_ERR_INVALID_ARG)
#define ID3_ERR_UNSUPPORTED_VERSION EPAL_MAKE_ERROR(EPAL_MODULE_ID3, EPAL_ERR_UNKNOWN)
#define ID3_ERR_UNSUPPORTED EPAL_MAKE_ERROR(EPAL_MODULE_ID3, EPAL_ERR_UNSUPPORTED)
#define ID3_ERR_BAD_HEADER EPAL_MAKE_ERROR(EPAL_MODULE_ID3, EPAL_ERR_ID3_BAD_HEADER)
#define ID3_ERR_BAD_TAG EPAL_MAKE_ERROR(EPAL_MODULE_ID3, EPAL_ERR_ID3_BAD_TAG)
#define ID3_ERR_BAD_FRAME EPAL_MAKE_ERROR(EPAL_MODULE_ID3, EPAL_ERR_ID3_BAD_FRAME)
#define ID3_ERR_BAD_FLAGS EPAL_MAKE_ERROR(EPAL_MODULE_ID3, EPAL_ERR_ID3_BAD_FLAGS)
#define ID3_ERR_UNEXPECTED_END EPAL_MAKE_ERROR(EPAL_MODULE_ID3, EPAL_ERR_ID3_UNEXPECTED_END)
#define ID3_ERR_PADDING EPAL_MAKE_ERROR(EPAL_MODULE_ID3, EPAL_ERR_ID3_PADDING)
#define ID3_ERR_CONVERTING EPAL_MAKE_ERROR(EPAL_MODULE_ID3, EPAL_ERR_ID3_CONVERTING)
#define ID3_ERR_NO_DECOMPRESS EPAL_MAKE_ERROR(EPAL_MODULE_ID3, EPAL_ERR_ID3_NO_DECOMPRESS)
#define ID3_ERR_NO_COMPRESS EPAL_MAKE_ERROR(EPAL_MODULE_ID3, EPAL_ERR_ID3_NO_COMPRESS)
#define ID3_ERR_CANNOT_CONVERT EPAL_MAKE_ERROR(EPAL_MODULE_ID3, EPAL_ERR_ID3_CANNOT_CONVERT)
#define ID3_ERR_CODE_POINT_RANGE EPAL_MAKE_ERROR(EPAL_MODULE_ID3, EPAL_ERR_CODE_POINT_RANGE)
#define ID3_ERR_BAD_UTF_SEQUENCE EPAL_MAKE_ERROR(EPAL_MODULE_ID3, EPAL_ERR_BAD_UTF_SEQUENCE)
#define ID3_ERR_MISSING_BOM EPAL_MAKE_ERROR(EPAL_MODULE_ID3, EPAL_ERR_MISSING_BOM)

/* Load modes. */
#define ID3_LOAD_IN_FILE 0u
#define ID3_LOAD_IN_MEMORY 1u

/* The owner identifier of the UFID frames that the library reads and writes. */
#define ID3_UFID_OWNER "http://www.cddb.com/id3/taginfo1.html"

/* (De)compression, with zlib's compress/uncompress signature: destination,
 * destination length in and out, source, source length; 0 or an error. */
typedef int (*id3_codec_fn)(unsigned char* dest, unsigned long* dest_length,
                            const unsigned char* source, unsigned long source_length);
/* The largest compressed size for a length (zlib's compressBound). */
typedef unsigned long (*id3_bound_fn)(unsigned long source_length);

typedef struct id3_config {
    const char* marker;      /* set by id3_config_init; a config without it is refused */
    uint32_t load_mode;      /* ID3_LOAD_IN_MEMORY (default) or ID3_LOAD_IN_FILE */
    uint8_t unsynchronise;   /* 1: new v2.3/v2.4 tags and frames that need it are unsynchronised */
    uint32_t block_size;     /* buffer for copying, moving and clearing file contents */
    uint32_t padding;        /* zero bytes of a new tag, and beyond the need when a tag grows */
    uint16_t text_options;   /* low 4 bits: encoding of written text; 0x20: local code page */
    id3_codec_fn compress;   /* needed to write compressed frames */
    id3_bound_fn compress_bound;
    id3_codec_fn decompress; /* needed to read compressed frames */
} id3_config;

typedef struct id3_tag id3_tag;

/* Frame kinds: indexes of the library's table of frame ids (named here by
 * their ID3v2.3 id, or the ID3v2.4 one where v2.3 has none). */
enum {
    ID3_KIND_AENC = 0, ID3_KIND_APIC = 1, ID3_KIND_ASPI = 2, ID3_KIND_COMM = 3,
    ID3_KIND_COMR = 4, ID3_KIND_ENCR = 5, ID3_KIND_EQUA = 6, ID3_KIND_ETCO = 7,
    ID3_KIND_GEOB = 8, ID3_KIND_GRID = 9, ID3_KIND_IPLS = 10, ID3_KIND_LINK = 11,
    ID3_KIND_MCDI = 12, ID3_KIND_MLLT = 13, ID3_KIND_OWNE = 14, ID3_KIND_PRIV = 15,
    ID3_KIND_PCNT = 16, ID3_KIND_POPM = 17, ID3_KIND_POSS = 18, ID3_KIND_RBUF = 19,
    ID3_KIND_RVAD = 20, ID3_KIND_RVRB = 21, ID3_KIND_SEEK = 22, ID3_KIND_SIGN = 23,
    ID3_KIND_SYLT = 24, ID3_KIND_SYTC = 25, ID3_KIND_TALB = 26, ID3_KIND_TBPM = 27,
    ID3_KIND_TCOM = 28, ID3_KIND_TCON = 29, ID3_KIND_TCOP = 30, ID3_KIND_TDAT = 31,
    ID3_KIND_TDEN = 32, ID3_KIND_TDLY = 33, ID3_KIND_TDTG = 34, ID3_KIND_TENC = 35,
    ID3_KIND_TEXT = 36, ID3_KIND_TFLT = 37, ID3_KIND_TIME = 38, ID3_KIND_TIT1 = 39,
    ID3_KIND_TIT2 = 40, ID3_KIND_TIT3 = 41, ID3_KIND_TKEY = 42, ID3_KIND_TLAN = 43,
    ID3_KIND_TLEN = 44, ID3_KIND_TMCL = 45, ID3_KIND_TMED = 46, ID3_KIND_TMOO = 47,
    ID3_KIND_TOAL = 48, ID3_KIND_TOFN = 49, ID3_KIND_TOLY = 50, ID3_KIND_TOPE = 51,
    ID3_KIND_TORY = 52, ID3_KIND_TOWN = 53, ID3_KIND_TPE1 = 54, ID3_KIND_TPE2 = 55,
    ID3_KIND_TPE3 = 56, ID3_KIND_TPE4 = 57, ID3_KIND_TPOS = 58, ID3_KIND_TPRO = 59,
    ID3_KIND_TPUB = 60, ID3_KIND_TRCK = 61, ID3_KIND_TRDA = 62, ID3_KIND_TRSN = 63,
    ID3_KIND_TRSO = 64, ID3_KIND_TSIZ = 65, ID3_KIND_TSOA = 66, ID3_KIND_TSOP = 67,
    ID3_KIND_TSOT = 68, ID3_KIND_TSRC = 69, ID3_KIND_TSSE = 70, ID3_KIND_TSST = 71,
    ID3_KIND_TYER = 72, ID3_KIND_TXXX = 73, ID3_KIND_UFID = 74, ID3_KIND_USER = 75,
    ID3_KIND_USLT = 76, ID3_KIND_WCOM = 77, ID3_KIND_WCOP = 78, ID3_KIND_WOAF = 79,
    ID3_KIND_WOAR = 80, ID3_KIND_WOAS = 81, ID3_KIND_WORS = 82, ID3_KIND_WPAY = 83,
    ID3_KIND_WPUB = 84, ID3_KIND_WXXX = 85,
    ID3_KIND_COUNT = 86
};

/* Configuration and tag handles. */
epal_error_t id3_config_init(id3_config* config);
/* An empty ID3v2.3 tag held in memory, without a file; *tag is released
 * with id3_tag_free(). */
epal_error_t id3_tag_new(const id3_config* config, id3_tag** tag);
/* Reads the tag of an open file; a file without a tag gives "Item not found".
 * On success *tag is released with id3_tag_free(); on failure it is NULL. */
epal_error_t id3_tag_read(id3_tag** tag, int file, const id3_config* config);
/* Makes the tag belong to another open file (see the load modes). */
epal_error_t id3_tag_attach(id3_tag* tag, int file);
/* Writes a changed in-memory tag into its file. */
epal_error_t id3_tag_write(id3_tag* tag);
/* Removes every frame (in load mode 0: erases the tag in the file). */
epal_error_t id3_tag_clear(id3_tag* tag);
/* Releases the handle and sets *tag to NULL; the file is never touched. */
epal_error_t id3_tag_free(id3_tag** tag);
/* What a read in memory could not understand, all of it kept and written
 * back unchanged: frames whose flags promise fields they cannot hold, and
 * the bytes from the first frame that could not be read to the end of the
 * tag area (with those that the file ends before). Both 0: the tag was read
 * whole. */
epal_error_t id3_tag_get_unread(const id3_tag* tag, uint32_t* raw_frames, uint32_t* unread_bytes);
/* The tag's major version (2, 3 or 4) and revision. */
epal_error_t id3_tag_get_version(const id3_tag* tag, uint8_t* major, uint8_t* revision);

/* Frames. */
/* The UTF-8 text of the first frame of the kind; *text is released with
 * epal_free(). */
epal_error_t id3_get_text_frame(id3_tag* tag, unsigned kind, char** text);
/* Replaces every frame of the kind with one frame holding the text. */
epal_error_t id3_set_text_frame(id3_tag* tag, unsigned kind, const char* text);
epal_error_t id3_remove_frame(id3_tag* tag, unsigned kind);
/* The index-th TXXX frame whose description equals *description, or the
 * index-th of all TXXX frames when *description is NULL. *value receives the
 * value; without a filter *description also receives the description, and
 * with one it is left as it was. Both results are released with epal_free(). */
epal_error_t id3_get_user_text(id3_tag* tag, char** description, char** value, uint32_t index);
/* The identifier bytes of the UFID frame of the library's owner, not
 * terminated; *identifier is released with epal_free(). */
epal_error_t id3_get_unique_file_id(id3_tag* tag, unsigned char** identifier, size_t* count);
/* Replaces every UFID frame of the library's owner; other owners stay. */
epal_error_t id3_set_unique_file_id(id3_tag* tag, const unsigned char* identifier, size_t count);
epal_error_t id3_remove_unique_file_id(id3_tag* tag);

/* Typed getters and setters. The text getters hand out a UTF-8 text that
 * the caller releases with epal_free(); setters copy what they are given. */
epal_error_t id3_get_title(id3_tag* tag, char** text);
epal_error_t id3_set_title(id3_tag* tag, const char* text);
epal_error_t id3_get_lead_artist(id3_tag* tag, char** text);
epal_error_t id3_set_lead_artist(id3_tag* tag, const char* text);
epal_error_t id3_get_album(id3_tag* tag, char** text);
epal_error_t id3_set_album(id3_tag* tag, const char* text);
epal_error_t id3_get_band(id3_tag* tag, char** text);
epal_error_t id3_set_band(id3_tag* tag, const char* text);
epal_error_t id3_get_genre(id3_tag* tag, char** text);
epal_error_t id3_set_genre(id3_tag* tag, const char* text);
epal_error_t id3_get_composer(id3_tag* tag, char** text);
epal_error_t id3_set_composer(id3_tag* tag, const char* text);
/* Years: the text's leading decimal number; written "%04d" from 0 to 9999. */
epal_error_t id3_get_year(id3_tag* tag, int* year);
epal_error_t id3_set_year(id3_tag* tag, int year);
epal_error_t id3_get_original_year(id3_tag* tag, int* year);
epal_error_t id3_set_original_year(id3_tag* tag, int year);
/* Number and count ("n/c", or "n" when the count is 0), each 0 to 99.
 * count may be NULL when only the number is wanted. */
epal_error_t id3_get_track(id3_tag* tag, int* number, int* count);
epal_error_t id3_set_track(id3_tag* tag, int number, int count);
epal_error_t id3_get_part_of_set(id3_tag* tag, int* number, int* count);
epal_error_t id3_set_part_of_set(id3_tag* tag, int number, int count);

#ifdef __cplusplus
}
#endif

#endif /* KV_LIBRARY_ID3_ID3_H */
