/*
 * Typed getters and setters: each reads or writes one text frame kind and
 * converts between its text and a value.
 */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "library/id3/id3_internal.h"

/* Expands to an id3_get_<name> and id3_set_<name> pair that only forward to the generic text frame
   calls with the given frame kind; the getter's string is released with epal_free, as get_year_of
   does. */
#define TEXT_ACCESSORS(name, kind)                                                 \
    epal_error_t id3_get_##name(id3_tag* tag, char** text) {                       \
        return id3_get_text_frame(tag, kind, text);                                \
    }                                                                              \
    epal_error_t id3_set_##name(id3_tag* tag, const char* text) {                  \
        return id3_set_text_frame(tag, kind, text);                                \
    }

TEXT_ACCESSORS(title, ID3_KIND_TIT2)
TEXT_ACCESSORS(lead_artist, ID3_KIND_TPE1)
TEXT_ACCESSORS(album, ID3_KIND_TALB)
TEXT_ACCESSORS(band, ID3_KIND_TPE2)
TEXT_ACCESSORS(genre, ID3_KIND_TCON)
TEXT_ACCESSORS(composer, ID3_KIND_TCOM)

/* The leading decimal number as strtol reads it, held within int. */
static int leading_number(const char* text) {
    /* strtol stops at the first byte that is not a digit and gives 0 when no digits lead, so
       "2004-05-01" reads as 2004 and "abc" as 0; the clamp matters where long is wider than int. */
    const long value = strtol(text, NULL, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return (int)value;
}

static epal_error_t get_year_of(id3_tag* tag, unsigned kind, int* year) {
    if (year == NULL) return ID3_ERR_INVALID_ARG;
    char* text = NULL;
    const epal_error_t error = id3_get_text_frame(tag, kind, &text);
    /* On any error *year is left untouched. */
    if (error) return error;
    *year = leading_number(text);
    epal_free(text);
    return 0;
}

static epal_error_t set_year_of(id3_tag* tag, unsigned kind, int year) {
    /* The range keeps "%04d" within the 8-byte buffer: at most four digits plus NUL, and year 7 is
       written as "0007". */
    if (year < 0 || year > 9999) return ID3_ERR_INVALID_ARG;
    char text[8];
    snprintf(text, sizeof text, "%04d", year);
    return id3_set_text_frame(tag, kind, text);
}

/* "number/count": the count is 0 without a slash; an empty text is no value. */
static epal_error_t get_pair_of(id3_tag* tag, unsigned kind, int* number, int* count) {
    if (number == NULL) return ID3_ERR_INVALID_ARG;
    char* text = NULL;
    epal_error_t error = id3_get_text_frame(tag, kind, &text);
    if (error) return error;
    /* An empty frame text counts as no value, so neither output is written. */
    if (text[0] == '\0') {
        epal_free(text);
        return ID3_ERR_NOT_FOUND;
    }
    char* slash = strchr(text, '/');
    /* Cutting at the slash gives "3/12" number 3 and count 12, while "5" gives number 5 and count
       0; count may be NULL to skip it. */
    if (slash) *slash = '\0';
    *number = leading_number(text);
    if (count) *count = slash ? leading_number(slash + 1) : 0;
    epal_free(text);
    return 0;
}

static epal_error_t set_pair_of(id3_tag* tag, unsigned kind, int number, int count) {
    /* Both bounds keep "99/99" plus NUL within the 6-byte text. */
    if (number < 0 || number > 99 || count < 0 || count > 99) return ID3_ERR_INVALID_ARG;
    char text[6];
    /* A count of 0 writes the number alone, which get_pair_of reads back as count 0. */
    if (count) {
        snprintf(text, sizeof text, "%d/%d", number, count);
    } else {
        snprintf(text, sizeof text, "%d", number);
    }
    return id3_set_text_frame(tag, kind, text);
}

epal_error_t id3_get_year(id3_tag* tag, int* year) { return get_year_of(tag, ID3_KIND_TYER, year); }
epal_error_t id3_set_year(id3_tag* tag, int year) { return set_year_of(tag, ID3_KIND_TYER, year); }

epal_error_t id3_get_original_year(id3_tag* tag, int* year) {
    return get_year_of(tag, ID3_KIND_TORY, year);
}
epal_error_t id3_set_original_year(id3_tag* tag, int year) {
    return set_year_of(tag, ID3_KIND_TORY, year);
}

/* Track and part of set share the "number/count" text form of the pair helpers. */
epal_error_t id3_get_track(id3_tag* tag, int* number, int* count) {
    return get_pair_of(tag, ID3_KIND_TRCK, number, count);
}
epal_error_t id3_set_track(id3_tag* tag, int number, int count) {
    return set_pair_of(tag, ID3_KIND_TRCK, number, count);
}

epal_error_t id3_get_part_of_set(id3_tag* tag, int* number, int* count) {
    return get_pair_of(tag, ID3_KIND_TPOS, number, count);
}
epal_error_t id3_set_part_of_set(id3_tag* tag, int number, int count) {
    return set_pair_of(tag, ID3_KIND_TPOS, number, count);
}
