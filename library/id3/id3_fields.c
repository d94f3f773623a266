/*
 * Frame contents: reading the fields of the frames the library understands,
 * and building text and UFID frames.
 */
#include <string.h>

#include "library/id3/id3_internal.h"
#include "library/id3/id3_text.h"

/* A read position in a frame's data and the count of bytes after it; every reader below checks
   left before it moves the position. */
typedef struct {
    const unsigned char* bytes;
    size_t left;
} cursor;

static cursor cursor_of(const id3_frame* frame) {
    /* A frame without data reads as zero bytes left, so readers fail or return empty texts from
       the left count alone. */
    cursor c = {frame->data, frame->data ? frame->data_length : 0};
    return c;
}

static void advance(cursor* c, size_t count) {
    c->bytes += count;
    c->left -= count;
}

/* Values above UTF-8 are invalid and UTF-16BE is refused as unsupported; the byte is consumed only
   when it is accepted. */
static epal_error_t read_encoding(cursor* c, int* encoding) {
    if (c->left == 0) return ID3_ERR_BAD_FRAME;
    const int value = c->bytes[0];
    if (value == ID3_ENCODING_UTF16BE) return ID3_ERR_UNSUPPORTED;
    if (value > ID3_ENCODING_UTF8) return ID3_ERR_BAD_FRAME;
    advance(c, 1);
    *encoding = value;
    return 0;
}

static epal_error_t read_bytes(cursor* c, size_t count, const unsigned char** bytes) {
    /* A count of 0 is refused too, so the fixed fields read with it (the 3-byte language or image
       format, the 1-byte picture type) must be present. */
    if (c->left < count || count == 0) return ID3_ERR_BAD_FRAME;
    *bytes = c->bytes;
    advance(c, count);
    return 0;
}

static char* empty_string(void) {
    char* text = epal_malloc(1);
    if (text) text[0] = '\0';
    return text;
}

/* A text in the frame's encoding, up to its terminator or the end of the
 * frame. A text with no bytes left (a frame that ends after its encoding
 * byte) is empty. */
static epal_error_t read_text(cursor* c, int encoding, uint16_t text_options, char** text) {
    /* With no terminator found, the text runs to the end of the frame and the whole rest is
       consumed. */
    size_t length = c->left;
    size_t consumed = c->left;
    if (encoding == ID3_ENCODING_UTF16) {
        /* A UTF-16 terminator is a zero pair at an even offset from the text start, so a pair
           straddling two code units does not count: 41 00 00 42 00 00 ends at offset 4. */
        for (size_t i = 0; i + 1 < c->left; i += 2) {
            if (c->bytes[i] == 0 && c->bytes[i + 1] == 0) {
                length = i;
                consumed = i + 2;
                break;
            }
        }
    } else {
        const unsigned char* end = memchr(c->bytes, 0, c->left);
        if (end) {
            length = (size_t)(end - c->bytes);
            consumed = length + 1;
        }
    }
    epal_error_t error = 0;
    /* A single trailing UTF-16 byte with no terminator cannot hold a character, so it reads as
       empty like a zero-length text while still being consumed. */
    if (length == 0 || (encoding == ID3_ENCODING_UTF16 && length < 2)) {
        *text = empty_string();
        if (*text == NULL) error = ID3_ERR_NO_MEMORY;
    } else {
        error = id3_text_to_utf8(encoding, c->bytes, length, text_options, text);
    }
    /* On a failed conversion or allocation the cursor stays where it was. */
    if (!error) advance(c, consumed);
    return error;
}

/* An ISO-8859-1 text up to its 0 byte or the end, copied unchanged. */
static epal_error_t read_latin1(cursor* c, char** text) {
    /* The terminator is consumed when present; without one the text takes every byte left in the
       frame. */
    const unsigned char* end = memchr(c->bytes, 0, c->left);
    const size_t length = end ? (size_t)(end - c->bytes) : c->left;
    char* copy = epal_malloc(length + 1);
    if (copy == NULL) return ID3_ERR_NO_MEMORY;
    if (length) memcpy(copy, c->bytes, length);
    copy[length] = '\0';
    advance(c, end ? length + 1 : length);
    *text = copy;
    return 0;
}

static int id_is(const id3_frame* frame, const char* v22, const char* other) {
    /* The frame's major version picks the 3-character ID3v2.2 identifier or the 4-character one of
       later versions. */
    return strcmp(frame->id, frame->major == 2 ? v22 : other) == 0;
}

epal_error_t id3_frame_text(const id3_frame* frame, uint16_t text_options, char** text) {
    /* Only text frames other than the user-defined one (TXX or TXXX) are accepted here. */
    if (frame->id[0] != 'T' || id_is(frame, "TXX", "TXXX")) return ID3_ERR_INVALID_ARG;
    cursor c = cursor_of(frame);
    int encoding;
    epal_error_t error = read_encoding(&c, &encoding);
    if (error) return error;
    return read_text(&c, encoding, text_options, text);
}

epal_error_t id3_frame_user_text(const id3_frame* frame, uint16_t text_options, char** description,
                                 char** value) {
    cursor c = cursor_of(frame);
    int encoding;
    epal_error_t error = read_encoding(&c, &encoding);
    if (error) return error;
    /* Both texts are read before either output is written, so on failure the caller's pointers are
       left untouched and the description already read is freed. */
    char* read_description = NULL;
    error = read_text(&c, encoding, text_options, &read_description);
    if (error) return error;
    char* read_value = NULL;
    error = read_text(&c, encoding, text_options, &read_value);
    if (error) {
        epal_free(read_description);
        return error;
    }
    /* A null description pointer means only the value is wanted. */
    if (description) {
        *description = read_description;
    } else {
        epal_free(read_description);
    }
    *value = read_value;
    return 0;
}

epal_error_t id3_frame_ufid(const id3_frame* frame, char** owner, unsigned char** identifier,
                            size_t* count) {
    cursor c = cursor_of(frame);
    /* An empty frame is refused here, since an owner needs at least one byte. */
    if (c.left == 0) return ID3_ERR_BAD_FRAME;
    char* read_owner = NULL;
    epal_error_t error = read_latin1(&c, &read_owner);
    if (error) return error;
    /* The identifier is the rest of the frame; the library writes empty ones too. */
    unsigned char* copy = epal_malloc(c.left);
    if (copy == NULL) {
        epal_free(read_owner);
        return ID3_ERR_NO_MEMORY;
    }
    if (c.left) memcpy(copy, c.bytes, c.left);
    *identifier = copy;
    *count = c.left;
    if (owner) {
        *owner = read_owner;
    } else {
        epal_free(read_owner);
    }
    return 0;
}

/* Takes ownership of text: it is freed whether or not the append succeeds. */
static epal_error_t key_from_text(id3_buffer* key, char* text) {
    epal_error_t error = id3_buffer_append(key, text, strlen(text));
    epal_free(text);
    return error;
}

epal_error_t id3_frame_key(const id3_frame* frame, uint16_t text_options, id3_buffer* key) {
    cursor c = cursor_of(frame);
    int encoding;
    char* text = NULL;
    const unsigned char* bytes;
    epal_error_t error;
    /* The key is emptied but keeps its allocation, so one buffer can serve many frames. */
    key->length = 0;
    /* User text frames are keyed by their description, UFID by its owner, comments and lyrics by
       the description after the 3-byte language, and pictures by their one picture-type byte. */
    if (id_is(frame, "TXX", "TXXX")) {
        error = read_encoding(&c, &encoding);
        if (!error) error = read_text(&c, encoding, text_options, &text);
        return error ? error : key_from_text(key, text);
    }
    if (id_is(frame, "UFI", "UFID")) {
        if (c.left == 0) return ID3_ERR_BAD_FRAME;
        error = read_latin1(&c, &text);
        return error ? error : key_from_text(key, text);
    }
    if (id_is(frame, "COM", "COMM") || id_is(frame, "ULT", "USLT")) {
        error = read_encoding(&c, &encoding);
        if (!error) error = read_bytes(&c, 3, &bytes); /* language */
        if (!error) error = read_text(&c, encoding, text_options, &text);
        return error ? error : key_from_text(key, text);
    }
    if (id_is(frame, "PIC", "APIC")) {
        error = read_encoding(&c, &encoding);
        if (error) return error;
        /* ID3v2.2 pictures have a fixed 3-byte image format where later versions have a
           zero-terminated MIME type. */
        if (frame->major == 2) {
            error = read_bytes(&c, 3, &bytes); /* image format */
        } else if (c.left == 0) {
            error = ID3_ERR_BAD_FRAME;
        } else {
            error = read_latin1(&c, &text); /* MIME type */
            /* The MIME type is only skipped, not part of the key. */
            epal_free(text);
        }
        if (!error) error = read_bytes(&c, 1, &bytes); /* picture type */
        return error ? error : id3_buffer_append(key, bytes, 1);
    }
    return ID3_ERR_INVALID_ARG; /* kinds without a key never match one */
}

id3_frame* id3_frame_new(uint8_t major, uint8_t revision) {
    id3_frame* frame = epal_calloc(1, sizeof *frame);
    if (frame) {
        frame->major = major;
        frame->revision = revision;
    }
    return frame;
}

void id3_frame_free(id3_frame* frame) {
    if (frame == NULL) return;
    epal_free(frame->data);
    epal_free(frame);
}

static epal_error_t finish_frame(const id3_tag* tag, const char* id, id3_buffer* contents,
                                 id3_frame** result) {
    /* The frame takes the tag's version; id3_io_encode_frame refuses to write it into a tag of
       another version. */
    id3_frame* frame = id3_frame_new(tag->major, tag->revision);
    if (frame == NULL) return ID3_ERR_NO_MEMORY;
    const size_t length = contents->length;
    /* Contents above the 28-bit limit could not be stored in a frame header. */
    if (length > ID3_MAX_TAG_SIZE) {
        id3_frame_free(frame);
        return ID3_ERR_INVALID_ARG;
    }
    /* The buffer's bytes move into the frame and the buffer is reset, so the caller's
       id3_buffer_free afterwards has nothing left to free. */
    frame->data = id3_buffer_release(contents);
    if (frame->data == NULL) {
        id3_frame_free(frame);
        return ID3_ERR_NO_MEMORY;
    }
    /* Copies only the identifier's characters; the terminator is the zero that id3_frame_new's
       calloc left in id. */
    memcpy(frame->id, id, strlen(id));
    /* Built frames have no flags and so no extra fields, which makes the stored size equal to the
       data length. */
    frame->stored_size = (uint32_t)length;
    frame->data_length = (uint32_t)length;
    *result = frame;
    return 0;
}

epal_error_t id3_build_text_frame(const id3_tag* tag, const char* id, const char* text,
                                  id3_frame** frame) {
    id3_text_form form;
    /* Picks one text form able to hold the text under the configured options; its encoding byte
       leads the frame, followed by the encoded text. */
    epal_error_t error = id3_text_choose_form(tag->config->text_options, &text, 1, &form);
    if (error) return error;
    id3_buffer contents;
    id3_buffer_init(&contents);
    error = id3_buffer_append_byte(&contents, id3_text_form_encoding(form));
    if (!error) error = id3_text_append(&contents, form, text);
    if (!error) error = finish_frame(tag, id, &contents, frame);
    id3_buffer_free(&contents);
    return error;
}

epal_error_t id3_build_ufid_frame(const id3_tag* tag, const char* id, const char* owner,
                                  const unsigned char* identifier, size_t count,
                                  id3_frame** frame) {
    /* The owner is copied byte for byte as ISO-8859-1, so only ASCII is accepted: any byte of 0x80
       or more is refused before anything is allocated. */
    for (const unsigned char* p = (const unsigned char*)owner; *p; ++p) {
        if (*p >= 0x80) return ID3_ERR_CONVERTING;
    }
    id3_buffer contents;
    id3_buffer_init(&contents);
    /* The + 1 writes the owner's terminating zero, which read_latin1 uses to find where the
       identifier begins. */
    epal_error_t error = id3_buffer_append(&contents, owner, strlen(owner) + 1);
    if (!error) error = id3_buffer_append(&contents, identifier, count);
    if (!error) error = finish_frame(tag, id, &contents, frame);
    id3_buffer_free(&contents);
    return error;
}
