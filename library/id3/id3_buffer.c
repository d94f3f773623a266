/*
 * Grows one heap byte array by doubling from 64 bytes; reserve makes room for length plus extra,
 * append reserves and then copies to the end, and release gives the array to the caller and resets
 * the buffer as init does.
 */
#include "library/id3/id3_buffer.h"

#include <string.h>

#include "library/id3/epal_internal.h"

#define ID3_NO_MEMORY EPAL_MAKE_ERROR(EPAL_MODULE_ID3, EPAL_ERR_NO_MEMORY)

void id3_buffer_init(id3_buffer* buffer) {
    buffer->data = NULL;
    buffer->length = 0;
    buffer->capacity = 0;
}

void id3_buffer_free(id3_buffer* buffer) {
    epal_free(buffer->data);
    id3_buffer_init(buffer);
}

epal_error_t id3_buffer_reserve(id3_buffer* buffer, size_t extra) {
    if (extra > SIZE_MAX - buffer->length) return ID3_NO_MEMORY;
    const size_t needed = buffer->length + extra;
    /* The data check makes even a reserve of 0 allocate on a fresh buffer. */
    if (needed <= buffer->capacity && buffer->data != NULL) return 0;
    /* Growth starts at 64 bytes and doubles: needing 200 bytes from empty goes 64, 128, 256. */
    size_t capacity = buffer->capacity ? buffer->capacity : 64;
    while (capacity < needed) {
        /* Doubling past half of SIZE_MAX would wrap, so the exact need is taken instead. */
        if (capacity > SIZE_MAX / 2) {
            capacity = needed;
            break;
        }
        capacity *= 2;
    }
    unsigned char* grown = epal_realloc(buffer->data, capacity);
    if (grown == NULL) return ID3_NO_MEMORY;
    buffer->data = grown;
    buffer->capacity = capacity;
    return 0;
}

epal_error_t id3_buffer_append(id3_buffer* buffer, const void* bytes, size_t count) {
    epal_error_t error = id3_buffer_reserve(buffer, count);
    if (error) return error;
    if (count) memcpy(buffer->data + buffer->length, bytes, count);
    buffer->length += count;
    return 0;
}

epal_error_t id3_buffer_append_byte(id3_buffer* buffer, unsigned char byte) {
    return id3_buffer_append(buffer, &byte, 1);
}

unsigned char* id3_buffer_release(id3_buffer* buffer) {
    unsigned char* bytes = buffer->data;
    if (bytes == NULL) bytes = epal_malloc(1);
    id3_buffer_init(buffer);
    return bytes;
}
