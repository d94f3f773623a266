/*
 * Converts ID3 text between its stored encodings and UTF-8. id3_text_to_utf8 decodes Latin-1 (or
 * the local code page when that option bit is set), UTF-16 starting with a byte order mark, or
 * UTF-8 into a new NUL-terminated string. For writing, id3_text_choose_form picks a form from the
 * low four option bits and the texts, and id3_text_form_encoding gives the matching encoding byte.
 * id3_text_append then encodes one UTF-8 string into a buffer, with its terminator. The UTF-8
 * decode and encode helpers serve both directions.
 */
#include "library/id3/id3_text.h"

#include <string.h>
#include <wchar.h>

#include "library/id3/epal_internal.h"

/* Errors made with this macro carry the ID3 module, while local_to_utf8 reports EPAL module errors
   instead. */
#define ID3_ERR(number) EPAL_MAKE_ERROR(EPAL_MODULE_ID3, number)

/* Decodes one character from the start of s and reports its byte count in used. Example: for C3 A9
   the lead gives count 2 and value 0x03, then (0x03 << 6) | 0x29 is 0xE9, which is at least 0x80,
   giving code point 0xE9 with used 2. C0 80 gives 0, which is below the minimum, so it is
   rejected. */
epal_error_t id3_utf8_decode(const unsigned char* s, size_t length, uint32_t* code_point,
                             size_t* used) {
    if (length == 0) return ID3_ERR(EPAL_ERR_BAD_UTF_SEQUENCE);
    const unsigned char lead = s[0];
    size_t count;
    uint32_t value;
    uint32_t minimum;
    if (lead < 0x80) {
        *code_point = lead;
        *used = 1;
        return 0;
    } else if ((lead & 0xE0) == 0xC0) {
        count = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return ID3_ERR(EPAL_ERR_BAD_UTF_SEQUENCE);
    }
    if (length < count) return ID3_ERR(EPAL_ERR_BAD_UTF_SEQUENCE);
    for (size_t i = 1; i < count; ++i) {
        if ((s[i] & 0xC0) != 0x80) return ID3_ERR(EPAL_ERR_BAD_UTF_SEQUENCE);
        value = (value << 6) | (s[i] & 0x3F);
    }
    /* Only a four-byte form can exceed 0x10FFFF, and it gets its own range error. */
    if (value > 0x10FFFF) return ID3_ERR(EPAL_ERR_CODE_POINT_RANGE);
    /* One character has one encoding: overlong forms and surrogates are not text. */
    if (value < minimum || (value >= 0xD800 && value <= 0xDFFF)) {
        return ID3_ERR(EPAL_ERR_BAD_UTF_SEQUENCE);
    }
    *code_point = value;
    *used = count;
    return 0;
}

/* Writes 1 to 4 bytes and returns the count, or writes nothing and returns 0 for values above
   0x10FFFF; 0xE9 becomes C3 A9. */
size_t id3_utf8_encode(uint32_t code_point, unsigned char out[4]) {
    if (code_point < 0x80) {
        out[0] = (unsigned char)code_point;
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = (unsigned char)(0xC0 | (code_point >> 6));
        out[1] = (unsigned char)(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        out[0] = (unsigned char)(0xE0 | (code_point >> 12));
        out[1] = (unsigned char)(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = (unsigned char)(0x80 | (code_point & 0x3F));
        return 3;
    }
    if (code_point <= 0x10FFFF) {
        out[0] = (unsigned char)(0xF0 | (code_point >> 18));
        out[1] = (unsigned char)(0x80 | ((code_point >> 12) & 0x3F));
        out[2] = (unsigned char)(0x80 | ((code_point >> 6) & 0x3F));
        out[3] = (unsigned char)(0x80 | (code_point & 0x3F));
        return 4;
    }
    return 0;
}

/* The caller picks the error returned for a code point too large to encode. */
static epal_error_t append_code_point(id3_buffer* out, uint32_t code_point, epal_error_t range) {
    unsigned char bytes[4];
    const size_t count = id3_utf8_encode(code_point, bytes);
    if (count == 0) return range;
    return id3_buffer_append(out, bytes, count);
}

/* Adds the terminating NUL and hands the buffer's bytes to *result; a NULL result from the release
   is reported as out of memory. */
static epal_error_t finish_string(id3_buffer* out, char** result) {
    epal_error_t error = id3_buffer_append_byte(out, 0);
    if (error) return error;
    *result = (char*)id3_buffer_release(out);
    return *result ? 0 : ID3_ERR(EPAL_ERR_NO_MEMORY);
}

/* Each byte is its own code point below 256, so the range error cannot occur; bytes 0x80 and up
   become two UTF-8 bytes. */
static epal_error_t latin1_to_utf8(const unsigned char* bytes, size_t length, id3_buffer* out) {
    for (size_t i = 0; i < length; ++i) {
        epal_error_t error = append_code_point(out, bytes[i], ID3_ERR(EPAL_ERR_CODE_POINT_RANGE));
        if (error) return error;
    }
    return 0;
}

/* The local code page through wide characters (UTF-32 here), as the
 * platform's own conversions do it. */
static epal_error_t local_to_utf8(const unsigned char* bytes, size_t length, id3_buffer* out) {
    if (length == 0) return 0;
    mbstate_t state;
    memset(&state, 0, sizeof state);
    size_t i = 0;
    while (i < length) {
        wchar_t wide;
        const size_t used = mbrtowc(&wide, (const char*)bytes + i, length - i, &state);
        if (used == (size_t)-1 || used == (size_t)-2) {
            return EPAL_MAKE_ERROR(EPAL_MODULE_EPAL, EPAL_ERR_NO_UTF8_FOR_LOCAL);
        }
        /* mbrtowc returns 0 for a NUL byte, so stepping one byte copies an embedded NUL and keeps
           going. */
        const size_t step = used == 0 ? 1 : used;
        const uint32_t code_point = (uint32_t)wide;
        /* Wide characters in the surrogate range are refused, since they are not characters. */
        if (code_point >= 0xD800 && code_point <= 0xDFFF) {
            return EPAL_MAKE_ERROR(EPAL_MODULE_EPAL, EPAL_ERR_BAD_UTF8);
        }
        epal_error_t error =
            append_code_point(out, code_point, EPAL_MAKE_ERROR(EPAL_MODULE_EPAL, EPAL_ERR_BAD_UTF8));
        /* An intermediate that cannot be allocated is this layer's unfathomable case. */
        if (error == ID3_ERR(EPAL_ERR_NO_MEMORY)) {
            return EPAL_MAKE_ERROR(EPAL_MODULE_EPAL, EPAL_ERR_UNKNOWN);
        }
        if (error) return error;
        i += step;
    }
    return 0;
}

/* The byte order mark sets the byte order and is not copied, so the loop starts at unit 1. A zero
   unit is copied as a 0 byte like any other. */
static epal_error_t utf16_to_utf8(const unsigned char* bytes, size_t length, id3_buffer* out) {
    /* The first unit must be a byte order mark. */
    if (length < 2) return ID3_ERR(EPAL_ERR_MISSING_BOM);
    int big_endian;
    if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
        big_endian = 1;
    } else if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
        big_endian = 0;
    } else {
        return ID3_ERR(EPAL_ERR_MISSING_BOM);
    }
    const size_t units = length / 2; /* an odd last byte is not half a unit to read */
    for (size_t i = 1; i < units; ++i) {
        const unsigned char* p = bytes + 2 * i;
        uint32_t unit = big_endian ? (uint32_t)(p[0] << 8 | p[1]) : (uint32_t)(p[1] << 8 | p[0]);
        if (unit >= 0xDC00 && unit <= 0xDFFF) return ID3_ERR(EPAL_ERR_BAD_UTF_SEQUENCE);
        /* A high surrogate must be followed by a low one. Example: D83D DE00 gives 0x10000 + (0x3D
           << 10) + 0x200 = 0x1F600, and i then skips the low unit. */
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= units) return ID3_ERR(EPAL_ERR_BAD_UTF_SEQUENCE);
            const unsigned char* q = p + 2;
            const uint32_t low =
                big_endian ? (uint32_t)(q[0] << 8 | q[1]) : (uint32_t)(q[1] << 8 | q[0]);
            if (low < 0xDC00 || low > 0xDFFF) return ID3_ERR(EPAL_ERR_BAD_UTF_SEQUENCE);
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        epal_error_t error = append_code_point(out, unit, ID3_ERR(EPAL_ERR_CODE_POINT_RANGE));
        if (error) return error;
    }
    return 0;
}

/* *result is set only on success, and the work buffer is freed on every path. UTF-8 input is
   copied without checking. */
epal_error_t id3_text_to_utf8(int encoding, const unsigned char* bytes, size_t length,
                              uint16_t text_options, char** result) {
    id3_buffer out;
    id3_buffer_init(&out);
    epal_error_t error;
    switch (encoding) {
        case ID3_ENCODING_LATIN1:
            error = (text_options & ID3_TEXT_OPTION_LOCAL_CODE_PAGE)
                        ? local_to_utf8(bytes, length, &out)
                        : latin1_to_utf8(bytes, length, &out);
            break;
        case ID3_ENCODING_UTF16:
            error = utf16_to_utf8(bytes, length, &out);
            break;
        case ID3_ENCODING_UTF8:
            error = id3_buffer_append(&out, bytes, length);
            break;
        default:
            error = ID3_ERR(EPAL_ERR_INVALID_ARG);
            break;
    }
    if (!error) error = finish_string(&out, result);
    id3_buffer_free(&out);
    return error;
}

static int is_ascii(const char* text) {
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        if (*p >= 0x80) return 0;
    }
    return 1;
}

/* The low four option bits must be exactly 1, 2, 4 or 8, and any other value, such as 3, is
   refused. With 8, all texts get UTF-16LE if any non-NULL text has a byte of 0x80 or more, and
   ASCII otherwise; NULL entries are skipped. */
epal_error_t id3_text_choose_form(uint16_t text_options, const char* const* texts, size_t count,
                                  id3_text_form* form) {
    switch (text_options & 0x0F) {
        case 1:
            *form = ID3_FORM_LATIN1;
            return 0;
        case 2:
            *form = ID3_FORM_UTF16BE;
            return 0;
        case 4:
            *form = ID3_FORM_UTF16LE;
            return 0;
        case 8:
            for (size_t i = 0; i < count; ++i) {
                if (texts[i] != NULL && !is_ascii(texts[i])) {
                    *form = ID3_FORM_UTF16LE;
                    return 0;
                }
            }
            *form = ID3_FORM_ASCII;
            return 0;
        default:
            return ID3_ERR(EPAL_ERR_INVALID_ARG);
    }
}

/* ASCII and Latin-1 forms are both stored with the Latin-1 encoding byte. */
uint8_t id3_text_form_encoding(id3_text_form form) {
    return (form == ID3_FORM_UTF16BE || form == ID3_FORM_UTF16LE) ? ID3_ENCODING_UTF16
                                                                   : ID3_ENCODING_LATIN1;
}

/* Writes the low 16 bits of unit in the chosen byte order. */
static epal_error_t append_unit(id3_buffer* out, uint32_t unit, int big_endian) {
    unsigned char bytes[2];
    if (big_endian) {
        bytes[0] = (unsigned char)(unit >> 8);
        bytes[1] = (unsigned char)unit;
    } else {
        bytes[0] = (unsigned char)unit;
        bytes[1] = (unsigned char)(unit >> 8);
    }
    return id3_buffer_append(out, bytes, 2);
}

/* The ASCII form copies the string with its NUL, unchanged and unchecked. Other forms drop a
   leading UTF-8 byte order mark so it is not encoded as a second U+FEFF, then encode each
   character and end with a 0 byte for Latin-1 or a 0 unit for UTF-16. */
epal_error_t id3_text_append(id3_buffer* out, id3_text_form form, const char* utf8) {
    const unsigned char* s = (const unsigned char*)utf8;
    size_t length = strlen(utf8);
    if (form == ID3_FORM_ASCII) return id3_buffer_append(out, s, length + 1);

    if (length >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) {
        s += 3;
        length -= 3;
    }
    const size_t start = out->length;
    const int big_endian = form == ID3_FORM_UTF16BE;
    epal_error_t error = 0;
    /* FEFF in the chosen order gives FE FF for big endian and FF FE for little endian. */
    if (form != ID3_FORM_LATIN1) error = append_unit(out, 0xFEFF, big_endian);
    size_t i = 0;
    while (!error && i < length) {
        uint32_t code_point;
        size_t used;
        error = id3_utf8_decode(s + i, length - i, &code_point, &used);
        if (error) break;
        i += used;
        if (form == ID3_FORM_LATIN1) {
            if (code_point > 0xFF) {
                error = ID3_ERR(EPAL_ERR_CODE_POINT_RANGE);
                break;
            }
            error = id3_buffer_append_byte(out, (unsigned char)code_point);
        } else if (code_point >= 0x10000) {
            const uint32_t v = code_point - 0x10000;
            error = append_unit(out, 0xD800 + (v >> 10), big_endian);
            if (!error) error = append_unit(out, 0xDC00 + (v & 0x3FF), big_endian);
        } else {
            error = append_unit(out, code_point, big_endian);
        }
    }
    if (!error) {
        error = form == ID3_FORM_LATIN1 ? id3_buffer_append_byte(out, 0)
                                        : append_unit(out, 0, big_endian);
    }
    if (error) out->length = start; /* leave the buffer as it was */
    return error;
}
