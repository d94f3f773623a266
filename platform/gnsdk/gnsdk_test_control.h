#ifndef KV_PLATFORM_GNSDK_TEST_CONTROL_H
#define KV_PLATFORM_GNSDK_TEST_CONTROL_H
/*
 * Test controls of the SDK stand-in, exported by name from the manager
 * library (GNSDK_SDKMANAGER_LIBRARY) beside the SDK's own calls. They let a
 * test make any call fail and prove that every handle was released. They
 * are not part of the SDK the program uses; only tests call them.
 */
#include "platform/gnsdk/gnsdk_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How an injected failure fires. */
#define GNSDK_TEST_FAIL_ONCE 1   /* the next call fails, later ones work */
#define GNSDK_TEST_FAIL_AFTER 2  /* `count` calls work, the next one fails, later ones work */
#define GNSDK_TEST_FAIL_ALWAYS 3 /* every call fails until cleared */

/* Makes the call named call_name (the SDK's function name, for example
 * "gnsdk_sdkmanager_client_create" or "gnsdk_musicidfile_libraryid") fail
 * with error (a full gnsdk_error_t; 0 picks the call's package and
 * GNSDKERR_IOError). Calls that return a text return null instead. A
 * callback cannot be made to fail this way: a test's callback fails itself.
 * Returns GNSDKERR_InvalidArg for an unknown name. */
gnsdk_error_t gnsdk_test_fail(gnsdk_cstr_t call_name, int mode, gnsdk_uint32_t count,
                              gnsdk_error_t error);
/* Clears every injected failure. */
void gnsdk_test_clear_failures(void);
/* How many times call_name was called since the library was loaded. */
gnsdk_uint32_t gnsdk_test_call_count(gnsdk_cstr_t call_name);

/* Handles not yet released, of every kind (manager, client, user, list,
 * data object, query, file entry) or of one kind (its handle type name
 * without "_handle_t", for example "gnsdk_gdo" or
 * "gnsdk_musicidfile_query"; null for all). */
gnsdk_uint32_t gnsdk_test_live_handles(gnsdk_cstr_t kind);
/* SDK threads still running (one per query with a run not yet joined). */
gnsdk_uint32_t gnsdk_test_live_threads(void);

typedef gnsdk_error_t (*gnsdk_test_fail_fn)(gnsdk_cstr_t, int, gnsdk_uint32_t, gnsdk_error_t);
typedef void (*gnsdk_test_clear_failures_fn)(void);
typedef gnsdk_uint32_t (*gnsdk_test_call_count_fn)(gnsdk_cstr_t);
typedef gnsdk_uint32_t (*gnsdk_test_live_handles_fn)(gnsdk_cstr_t);
typedef gnsdk_uint32_t (*gnsdk_test_live_threads_fn)(void);

#ifdef __cplusplus
}
#endif

#endif /* KV_PLATFORM_GNSDK_TEST_CONTROL_H */
