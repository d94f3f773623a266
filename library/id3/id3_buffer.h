/*
 * A growable byte buffer for building frame contents and encoded frames.
 */
#ifndef KV_LIBRARY_ID3_BUFFER_H
#define KV_LIBRARY_ID3_BUFFER_H

#include <stddef.h>
#include <stdint.h>

#include "library/id3/epal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct id3_buffer {
    unsigned char* data; /* owned; release with id3_buffer_free */
    size_t length;
    size_t capacity;
} id3_buffer;

void id3_buffer_init(id3_buffer* buffer);
void id3_buffer_free(id3_buffer* buffer);
/* "Memory allocation failure" when the buffer cannot grow. */
epal_error_t id3_buffer_reserve(id3_buffer* buffer, size_t extra);
epal_error_t id3_buffer_append(id3_buffer* buffer, const void* bytes, size_t count);
epal_error_t id3_buffer_append_byte(id3_buffer* buffer, unsigned char byte);
/* Hands the bytes to the caller (released with epal_free) and empties the buffer. */
unsigned char* id3_buffer_release(id3_buffer* buffer);

#ifdef __cplusplus
}
#endif

#endif /* KV_LIBRARY_ID3_BUFFER_H */
