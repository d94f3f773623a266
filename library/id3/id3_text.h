/*
 * Text codecs of the tag library: frame texts in ISO-8859-1, UTF-16 with a
 * byte order mark or UTF-8 are handed out as UTF-8, and UTF-8 texts are
 * written in the form that the configuration's text options choose.
 */
#ifndef KV_LIBRARY_ID3_TEXT_H
#define KV_LIBRARY_ID3_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include "library/id3/epal.h"
#include "library/id3/id3_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Encoding bytes of frame texts. */
#define ID3_ENCODING_LATIN1 0
#define ID3_ENCODING_UTF16 1
#define ID3_ENCODING_UTF16BE 2
#define ID3_ENCODING_UTF8 3

/* Text option bit: read ISO-8859-1 texts as the local code page. */
#define ID3_TEXT_OPTION_LOCAL_CODE_PAGE 0x20

typedef enum id3_text_form {
    ID3_FORM_ASCII,    /* bytes unchanged, encoding byte 0 */
    ID3_FORM_LATIN1,   /* one byte per code point, encoding byte 0 */
    ID3_FORM_UTF16BE,  /* FE FF mark, encoding byte 1 */
    ID3_FORM_UTF16LE,  /* FF FE mark, encoding byte 1 */
} id3_text_form;

/* Decodes one UTF-8 sequence of s (length bytes left). Overlong forms,
 * encoded surrogates, stray or missing continuation bytes give "UTF encoded
 * data contains an invalid sequence"; code points above U+10FFFF give the
 * code-point code. */
epal_error_t id3_utf8_decode(const unsigned char* s, size_t length, uint32_t* code_point,
                             size_t* used);
/* Writes the UTF-8 form of a code point into out (4 bytes); returns the byte
 * count, or 0 for a code point above U+10FFFF. */
size_t id3_utf8_encode(uint32_t code_point, unsigned char out[4]);

/* Converts text bytes of the given encoding (without terminator) to a new
 * NUL-terminated UTF-8 string released with epal_free. An odd trailing byte
 * of a UTF-16 text is ignored. */
epal_error_t id3_text_to_utf8(int encoding, const unsigned char* bytes, size_t length,
                              uint16_t text_options, char** out);

/* Chooses the form for the texts of one frame under the text options. */
epal_error_t id3_text_choose_form(uint16_t text_options, const char* const* texts, size_t count,
                                  id3_text_form* form);
uint8_t id3_text_form_encoding(id3_text_form form);
/* Appends the UTF-8 text in the form, with its terminator. A leading byte
 * order mark EF BB BF is dropped when the text is converted. */
epal_error_t id3_text_append(id3_buffer* out, id3_text_form form, const char* utf8);

#ifdef __cplusplus
}
#endif

#endif /* KV_LIBRARY_ID3_TEXT_H */
