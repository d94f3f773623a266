/*
 * Internals of the platform layer shared by the tag library's sources.
 */
#ifndef KV_LIBRARY_ID3_EPAL_INTERNAL_H
#define KV_LIBRARY_ID3_EPAL_INTERNAL_H

#include "library/id3/epal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stores code as the calling thread's last error and returns it. */
epal_error_t epal_set_last_error(epal_error_t code);

/* The file-layer code for a C runtime errno value. */
epal_error_t epal_error_from_errno(int error_number);

void* epal_malloc(size_t size);
void* epal_calloc(size_t count, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* KV_LIBRARY_ID3_EPAL_INTERNAL_H */
