#ifndef KV_PLATFORM_GNSDK_API_H
#define KV_PLATFORM_GNSDK_API_H
/*
 * The identification SDK as the program calls it: the SDK manager (handles,
 * users, lists, data objects) and MusicID-File (queries of many files,
 * identified as a library on the SDK's own thread).
 *
 * Binding: both libraries are loaded at run time (dlopen). The manager's
 * functions are looked up by name (dlsym). MusicID-File exports its
 * functions by ordinal only: look up GNSDK_ORDINAL_EXPORT_SYMBOL with dlsym
 * and call it with an ordinal (GNSDK_MIDF_ORDINAL_*) to get the function.
 * The gnsdk_*_fn types below are the pointer types to cast the looked-up
 * addresses to.
 *
 * Errors: every call that can fail returns a gnsdk_error_t, 0 on success.
 * A failure carries its package in bits 16..23 and its code in the low 16
 * bits; compare codes with GNSDKERR_ERROR_CODE(error).
 *
 * Texts: every const char* handed out stays owned by the SDK and lives as
 * long as the handle it came from (a value of a data object as long as the
 * object, a display string as long as the list, a serialised user as long
 * as the user, a file entry's value until the value is set again or the
 * query is released). Texts handed in are copied.
 *
 * Threads: every call may be made from any thread. A query runs its library
 * identification on one SDK thread of its own, and every callback of that
 * run is made on that thread.
 */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- types */

typedef uint32_t gnsdk_error_t;
typedef uint32_t gnsdk_uint32_t;
typedef int32_t gnsdk_bool_t; /* GNSDK_TRUE or GNSDK_FALSE */
typedef const char* gnsdk_cstr_t;

#define GNSDK_TRUE 1
#define GNSDK_FALSE 0

/* Opaque handles; null while absent. */
typedef struct gnsdk_manager_s* gnsdk_manager_handle_t;
typedef struct gnsdk_client_s* gnsdk_client_handle_t;
typedef struct gnsdk_user_s* gnsdk_user_handle_t;
typedef struct gnsdk_list_s* gnsdk_list_handle_t;
typedef struct gnsdk_gdo_s* gnsdk_gdo_handle_t;
typedef struct gnsdk_musicidfile_query_s* gnsdk_musicidfile_query_handle_t;
typedef struct gnsdk_musicidfile_fileinfo_s* gnsdk_musicidfile_fileinfo_handle_t;

/* --------------------------------------------------------------- errors */

#define GNSDK_SUCCESS 0u

/* The low 16 bits of an error. */
#define GNSDKERR_ERROR_CODE(error) ((gnsdk_uint32_t)(error)&0xFFFFu)
/* The package that reported an error (GNSDKPKG_*). */
#define GNSDKERR_PACKAGE(error) (((gnsdk_uint32_t)(error) >> 16) & 0xFFu)

#define GNSDKPKG_SDKMANAGER 0x80u
#define GNSDKPKG_MUSICIDFILE 0x81u

#define GNSDKERR_InvalidArg 0x0001u    /* a null handle or argument, an unknown key */
#define GNSDKERR_NoMemory 0x0002u      /* out of memory */
#define GNSDKERR_NotFound 0x0003u      /* the object has no such value or child */
#define GNSDKERR_IOError 0x0004u       /* a file could not be read or written */
#define GNSDKERR_NotInited 0x0007u     /* initialise the package first */
#define GNSDKERR_Unsupported 0x0008u   /* a mode, format or option not supported */
#define GNSDKERR_InvalidCall 0x000Cu   /* not now (e.g. fingerprint write before begin) */
#define GNSDKERR_HandleInvalid 0x0020u /* a handle released or of another kind */
#define GNSDKERR_CommFailed 0x0040u    /* the service could not be reached or answered badly */
#define GNSDKERR_BadData 0x0041u       /* data that cannot be parsed (user text, catalogue) */
#define GNSDKERR_Busy 0x0084u          /* a library identification is still running */
#define GNSDKERR_Aborted 0x01A0u       /* the run was cancelled or a callback set abort */

/* ------------------------------------------------- libraries and binding */

/* The libraries, in the folder the program loads the SDK from. */
#define GNSDK_SDKMANAGER_LIBRARY "libgnsdk_sdkmanager.so"    /* GNSDK_SDKMANAGER.DLL */
#define GNSDK_MUSICIDFILE_LIBRARY "libgnsdk_musicid_file.so" /* GNSDK_MUSICID_FILE.DLL */

/* MusicID-File's export table: GNSDK_ORDINAL_EXPORT_SYMBOL is a
 * gnsdk_ordinal_export_fn; it gives the function with that ordinal, or null
 * for an ordinal the library does not export. */
#define GNSDK_ORDINAL_EXPORT_SYMBOL "gnsdk_export_by_ordinal"
typedef void* (*gnsdk_ordinal_export_fn)(gnsdk_uint32_t ordinal);

#define GNSDK_MIDF_ORDINAL_INITIALIZE 1u
#define GNSDK_MIDF_ORDINAL_SHUTDOWN 2u
#define GNSDK_MIDF_ORDINAL_GET_VERSION 3u
#define GNSDK_MIDF_ORDINAL_GET_BUILD_DATE 4u
#define GNSDK_MIDF_ORDINAL_HANDLE_CREATE 5u
#define GNSDK_MIDF_ORDINAL_LIBRARYID 8u
#define GNSDK_MIDF_ORDINAL_QUERY_CANCEL 9u
#define GNSDK_MIDF_ORDINAL_QUERY_WAIT_FOR_COMPLETE 10u
#define GNSDK_MIDF_ORDINAL_QUERY_OPTION_SET 11u
#define GNSDK_MIDF_ORDINAL_QUERY_RELEASE 13u
#define GNSDK_MIDF_ORDINAL_FILEINFO_CREATE 14u
#define GNSDK_MIDF_ORDINAL_QUERY_FILEINFO_REMOVE 15u
#define GNSDK_MIDF_ORDINAL_QUERY_FILEINFO_GET_BY_FILEPATH 18u
#define GNSDK_MIDF_ORDINAL_FILEINFO_METADATA_SET 20u
#define GNSDK_MIDF_ORDINAL_FILEINFO_METADATA_GET 21u
#define GNSDK_MIDF_ORDINAL_FILEINFO_USERDATA_SET 22u
#define GNSDK_MIDF_ORDINAL_FILEINFO_USERDATA_GET 23u
#define GNSDK_MIDF_ORDINAL_FILEINFO_FINGERPRINT_BEGIN 26u
#define GNSDK_MIDF_ORDINAL_FILEINFO_FINGERPRINT_END 27u
#define GNSDK_MIDF_ORDINAL_FILEINFO_FINGERPRINT_WRITE 28u

/* ------------------------------------------------------- keys and names */

/* Client options. The service URL is where the SDK finds its service; the
 * stand-in reads its catalogue from "<url>/catalogue" (http, https or file
 * URLs). */
#define GNSDK_CONFIG_SERVICE_URL "gnsdk_service_url"

/* Lists. */
#define GNSDK_LIST_TYPE_GENRES "list_type_genres"
#define GNSDK_LIST_REGION_US "list_region_us"
#define GNSDK_LIST_DESCRIPTOR_DETAILED "list_desc_detailed"

/* Data object contexts. */
#define GNSDK_GDO_CONTEXT_RESPONSE_ALBUM "gnsdk_ctx_responsealbum"
#define GNSDK_GDO_CONTEXT_ALBUM "gnsdk_ctx_album"
#define GNSDK_GDO_CONTEXT_TRACK "gnsdk_ctx_track"

/* Album values. */
#define GNSDK_GDO_VALUE_ALBUM_ARTIST "gnsdk_val_albumartist"
#define GNSDK_GDO_VALUE_ALBUM_TITLE "gnsdk_val_albumtitle"
#define GNSDK_GDO_VALUE_ALBUM_TOTAL_IN_SET "gnsdk_val_albumtotalset"
#define GNSDK_GDO_VALUE_ALBUM_DISC_IN_SET "gnsdk_val_albumdiscset"
#define GNSDK_GDO_VALUE_ALBUM_DATE "gnsdk_val_albumdate"
#define GNSDK_GDO_VALUE_ALBUM_DATE_RELEASED "gnsdk_val_albumdaterel"
#define GNSDK_GDO_VALUE_ALBUM_COVERART_URL "gnsdk_val_albumcoverarturl"
/* Album or track value. */
#define GNSDK_GDO_VALUE_COMPOSER "gnsdk_val_composer"
/* Track values. */
#define GNSDK_GDO_VALUE_ARTIST "gnsdk_val_artist"
#define GNSDK_GDO_VALUE_TITLE "gnsdk_val_title"
#define GNSDK_GDO_VALUE_TRACK_NUMBER "gnsdk_val_tracknumber"
#define GNSDK_GDO_VALUE_TRACK_DATE "gnsdk_val_trackdate"
#define GNSDK_GDO_VALUE_TRACK_DATE_RELEASED "gnsdk_val_trackdaterel"
#define GNSDK_GDO_VALUE_PRODUCT_ID "gnsdk_val_productid"
/* Track values of a MusicID-File answer. The file name is the path the file
 * entry was created with; a catalogue track without a file of the query has
 * none. The match confidence is "1" for a match by fingerprint and "0" for
 * a weaker match by tags. The match type (read with flags 0) is the number
 * of a GNSDK_MIDF_MATCH_TYPE_*. */
#define GNSDK_MIDF_GDO_VALUE_FILENAME "gnsdk_midf_val_filename"
#define GNSDK_MIDF_GDO_VALUE_MATCH_CONFIDENCE "gnsdk_midf_val_matchconf"
#define GNSDK_MIDF_GDO_VALUE_MATCH_TYPE "@MATCH_TYPE"
/* How closely a file matched by fingerprint agrees with its track: the
 * share of fingerprint bits that differ, as decimal text from "0" to "1"
 * (lower is closer). Only on tracks matched by fingerprint. */
#define GNSDK_MIDF_GDO_VALUE_MATCH_BIT_ERROR_RATE "gnsdk_midf_val_match_bit_error_rate"

#define GNSDK_MIDF_MATCH_TYPE_INVALID 0
#define GNSDK_MIDF_MATCH_TYPE_NONE 1
#define GNSDK_MIDF_MATCH_TYPE_TXT_ALBUM_LEVEL 2
#define GNSDK_MIDF_MATCH_TYPE_ALBUM_AND_TITLE 3
#define GNSDK_MIDF_MATCH_TYPE_TXT 4
#define GNSDK_MIDF_MATCH_TYPE_TXT_ON_WF 5
#define GNSDK_MIDF_MATCH_TYPE_ASSOCIATED_TEXT 6
#define GNSDK_MIDF_MATCH_TYPE_WF 7
#define GNSDK_MIDF_MATCH_TYPE_ASSOCIATED_TUI 8
#define GNSDK_MIDF_MATCH_TYPE_CDDB_IDS 9
#define GNSDK_MIDF_MATCH_TYPE_TAGID 10

/* File entry values: the file name is the path given to fileinfo_create
 * (read only); the others are the tags the program hands in. */
#define GNSDK_MIDF_FILEINFO_VALUE_FILENAME "gnsdk_midf_fileinfo_value_filename"
#define GNSDK_MIDF_FILEINFO_VALUE_ALBUMARTIST "gnsdk_midf_fileinfo_value_albumartist"
#define GNSDK_MIDF_FILEINFO_VALUE_TAGID "gnsdk_midf_fileinfo_value_tagid"
#define GNSDK_MIDF_FILEINFO_VALUE_ALBUMTITLE "gnsdk_midf_fileinfo_value_albumtitle"
#define GNSDK_MIDF_FILEINFO_VALUE_TRACKTITLE "gnsdk_midf_fileinfo_value_tracktitle"
#define GNSDK_MIDF_FILEINFO_VALUE_TRACKARTIST "gnsdk_midf_fileinfo_value_trackartist"
#define GNSDK_MIDF_FILEINFO_VALUE_TRACKNUMBER "gnsdk_midf_fileinfo_value_tracknumber"

/* Query options; the thread priority is a decimal text ("1"). */
#define GNSDK_MIDF_OPTION_THREAD_PRIORITY "gnsdk_midf_option_thread_priority"

/* Library identification modes (or-ed): each file goes to its single best
 * album, and an album answer also lists the album's tracks that no file of
 * the query matched (without a file name). Other bits are refused. */
#define GNSDK_MIDF_LIBRARYID_RESPONSE_BEST 0x001u
#define GNSDK_MIDF_LIBRARYID_RETURN_ALL_TRACKS 0x200u

/* Status numbers of the status callback. */
#define GNSDK_MIDF_STATUS_PROCESSING_BEGIN 256u
#define GNSDK_MIDF_STATUS_QUERY 336u
#define GNSDK_MIDF_STATUS_PROCESSING_COMPLETE 409u
#define GNSDK_MIDF_STATUS_ERROR 2457u

/* ------------------------------------------------------------ callbacks */

/* callback_data is the pointer given to handle_create. current is the
 * file's position in the query (from 1), total the number of files. A
 * callback that sets *abort to GNSDK_TRUE cancels the run: no further
 * callback but the completion, whose error is then GNSDKERR_Aborted. */
typedef void (*gnsdk_midf_status_callback_fn)(void* callback_data,
                                              gnsdk_musicidfile_query_handle_t query,
                                              gnsdk_musicidfile_fileinfo_handle_t fileinfo,
                                              gnsdk_uint32_t status, gnsdk_uint32_t current,
                                              gnsdk_uint32_t total, gnsdk_bool_t* abort);
/* Asks for the file's fingerprint: the callback feeds PCM with the
 * fileinfo_fingerprint_* calls before it returns. */
typedef void (*gnsdk_midf_fingerprint_callback_fn)(void* callback_data,
                                                   gnsdk_musicidfile_query_handle_t query,
                                                   gnsdk_musicidfile_fileinfo_handle_t fileinfo,
                                                   gnsdk_uint32_t current, gnsdk_uint32_t total,
                                                   gnsdk_bool_t* abort);
/* Asks for the file's tags: the callback sets them with
 * fileinfo_metadata_set before it returns. */
typedef void (*gnsdk_midf_metadata_callback_fn)(void* callback_data,
                                                gnsdk_musicidfile_query_handle_t query,
                                                gnsdk_musicidfile_fileinfo_handle_t fileinfo,
                                                gnsdk_uint32_t current, gnsdk_uint32_t total,
                                                gnsdk_bool_t* abort);
/* One answer: response is a "gnsdk_ctx_responsealbum" object that the SDK
 * owns and releases after the callback; children got from it belong to the
 * caller (gdo_release). current is the position of the answer's first file. */
typedef void (*gnsdk_midf_result_callback_fn)(void* callback_data,
                                              gnsdk_musicidfile_query_handle_t query,
                                              gnsdk_gdo_handle_t response, gnsdk_uint32_t current,
                                              gnsdk_uint32_t total, gnsdk_bool_t* abort);
/* A file that matched nothing. */
typedef void (*gnsdk_midf_not_found_callback_fn)(void* callback_data,
                                                 gnsdk_musicidfile_query_handle_t query,
                                                 gnsdk_musicidfile_fileinfo_handle_t fileinfo,
                                                 gnsdk_uint32_t current, gnsdk_uint32_t total,
                                                 gnsdk_bool_t* abort);
/* The run is over: 0, GNSDKERR_Aborted (low 16 bits) when cancelled, or the
 * error that ended it (e.g. GNSDKERR_CommFailed). The last callback of a run. */
typedef void (*gnsdk_midf_complete_callback_fn)(void* callback_data,
                                                gnsdk_musicidfile_query_handle_t query,
                                                gnsdk_error_t complete_error);

/* The callback table, in slot order; handle_create copies it. A null entry
 * is not called. Per file, a run calls: status PROCESSING_BEGIN, input
 * metadata, fingerprint, status QUERY. Then, per album found, one result;
 * per file not found, not found; per file, status PROCESSING_COMPLETE after
 * its result or not-found; last, complete. */
typedef struct gnsdk_musicidfile_callbacks_s {
    gnsdk_midf_status_callback_fn callback_status;
    gnsdk_midf_fingerprint_callback_fn callback_get_fingerprint;
    gnsdk_midf_metadata_callback_fn callback_get_metadata;
    gnsdk_midf_result_callback_fn callback_result_available;
    gnsdk_midf_not_found_callback_fn callback_result_not_found;
    gnsdk_midf_complete_callback_fn callback_musicid_complete;
} gnsdk_musicidfile_callbacks_t;

/* Deleter of a file entry's user data; called once, on whatever thread
 * replaces the data or releases the entry. */
typedef void (*gnsdk_userdata_delete_fn)(void* userdata);

/* ------------------------------------------------ SDK manager, by name */

/* The first call; later calls return the same manager. */
gnsdk_error_t gnsdk_sdkmanager_initialize(gnsdk_manager_handle_t* p_manager);
/* The last call. Handles still open stay open (and counted) until released. */
gnsdk_error_t gnsdk_sdkmanager_shutdown(void);
gnsdk_cstr_t gnsdk_sdkmanager_get_version(void);
gnsdk_cstr_t gnsdk_sdkmanager_get_build_date(void);

/* Appends the SDK's log to log_file_path; package_id 255 logs every
 * package, filter_mask 15 every level; max_size 0 means no limit. */
gnsdk_error_t gnsdk_sdkmanager_logging_enable(gnsdk_cstr_t log_file_path, gnsdk_uint32_t package_id,
                                              gnsdk_uint32_t filter_mask, gnsdk_uint32_t options,
                                              uint64_t max_size, gnsdk_bool_t archive);

gnsdk_error_t gnsdk_sdkmanager_client_create(gnsdk_cstr_t client_id, gnsdk_cstr_t client_tag,
                                             gnsdk_cstr_t application_version,
                                             gnsdk_client_handle_t* p_client);
gnsdk_error_t gnsdk_sdkmanager_client_option_set(gnsdk_client_handle_t client,
                                                 gnsdk_cstr_t option_key,
                                                 gnsdk_cstr_t option_value);
gnsdk_error_t gnsdk_sdkmanager_client_release(gnsdk_client_handle_t client);

/* A user from the text user_serialize gave (GNSDKERR_BadData otherwise). */
gnsdk_error_t gnsdk_sdkmanager_user_deserialize(gnsdk_cstr_t serialized_user,
                                                gnsdk_user_handle_t* p_user);
gnsdk_error_t gnsdk_sdkmanager_user_register_new(gnsdk_client_handle_t client,
                                                 gnsdk_user_handle_t* p_user);
gnsdk_error_t gnsdk_sdkmanager_user_serialize(gnsdk_user_handle_t user,
                                              gnsdk_cstr_t* p_serialized_user);
gnsdk_error_t gnsdk_sdkmanager_user_release(gnsdk_user_handle_t user);

/* Fetches a list from the service (the genre list in a language, a
 * three-letter code such as "eng"). status_callback and callback_data are
 * not used; pass null. */
gnsdk_error_t gnsdk_sdkmanager_list_retrieve(gnsdk_cstr_t list_type, gnsdk_cstr_t language,
                                             gnsdk_cstr_t region, gnsdk_cstr_t descriptor,
                                             gnsdk_client_handle_t client, gnsdk_user_handle_t user,
                                             const void* status_callback, const void* callback_data,
                                             gnsdk_list_handle_t* p_list);
/* The display text of an album's or track's genre at level 1 to 3 (coarse
 * to fine); ordinal picks the object's genre (1). GNSDKERR_NotFound when the
 * object has no genre or the list has no text at that level. */
gnsdk_error_t gnsdk_sdkmanager_list_get_display_string_by_gdo(gnsdk_list_handle_t list,
                                                              gnsdk_gdo_handle_t gdo,
                                                              gnsdk_uint32_t ordinal,
                                                              gnsdk_uint32_t level,
                                                              gnsdk_cstr_t* p_display);
gnsdk_error_t gnsdk_sdkmanager_list_release(gnsdk_list_handle_t list);

/* Data objects. flags: pass 1 (values with the full data), 0 for the match
 * type; ordinal and child numbers count from 1. */
gnsdk_error_t gnsdk_sdkmanager_gdo_get_context(gnsdk_gdo_handle_t gdo, gnsdk_cstr_t* p_context);
gnsdk_error_t gnsdk_sdkmanager_gdo_child_count(gnsdk_gdo_handle_t gdo, gnsdk_cstr_t child_context,
                                               gnsdk_uint32_t flags, gnsdk_uint32_t* p_count);
/* The child is the caller's: release it with gdo_release. */
gnsdk_error_t gnsdk_sdkmanager_gdo_child_get(gnsdk_gdo_handle_t gdo, gnsdk_cstr_t child_context,
                                             gnsdk_uint32_t ordinal, gnsdk_uint32_t flags,
                                             gnsdk_gdo_handle_t* p_child);
/* GNSDKERR_NotFound (low 16 bits 3) when the object has no such value. */
gnsdk_error_t gnsdk_sdkmanager_gdo_value_get(gnsdk_gdo_handle_t gdo, gnsdk_cstr_t value_key,
                                             gnsdk_uint32_t ordinal, gnsdk_uint32_t flags,
                                             gnsdk_cstr_t* p_value);
gnsdk_error_t gnsdk_sdkmanager_gdo_release(gnsdk_gdo_handle_t gdo);

typedef gnsdk_error_t (*gnsdk_sdkmanager_initialize_fn)(gnsdk_manager_handle_t*);
typedef gnsdk_error_t (*gnsdk_sdkmanager_shutdown_fn)(void);
typedef gnsdk_cstr_t (*gnsdk_sdkmanager_get_version_fn)(void);
typedef gnsdk_cstr_t (*gnsdk_sdkmanager_get_build_date_fn)(void);
typedef gnsdk_error_t (*gnsdk_sdkmanager_logging_enable_fn)(gnsdk_cstr_t, gnsdk_uint32_t,
                                                            gnsdk_uint32_t, gnsdk_uint32_t,
                                                            uint64_t, gnsdk_bool_t);
typedef gnsdk_error_t (*gnsdk_sdkmanager_client_create_fn)(gnsdk_cstr_t, gnsdk_cstr_t, gnsdk_cstr_t,
                                                           gnsdk_client_handle_t*);
typedef gnsdk_error_t (*gnsdk_sdkmanager_client_option_set_fn)(gnsdk_client_handle_t, gnsdk_cstr_t,
                                                               gnsdk_cstr_t);
typedef gnsdk_error_t (*gnsdk_sdkmanager_client_release_fn)(gnsdk_client_handle_t);
typedef gnsdk_error_t (*gnsdk_sdkmanager_user_deserialize_fn)(gnsdk_cstr_t, gnsdk_user_handle_t*);
typedef gnsdk_error_t (*gnsdk_sdkmanager_user_register_new_fn)(gnsdk_client_handle_t,
                                                               gnsdk_user_handle_t*);
typedef gnsdk_error_t (*gnsdk_sdkmanager_user_serialize_fn)(gnsdk_user_handle_t, gnsdk_cstr_t*);
typedef gnsdk_error_t (*gnsdk_sdkmanager_user_release_fn)(gnsdk_user_handle_t);
typedef gnsdk_error_t (*gnsdk_sdkmanager_list_retrieve_fn)(gnsdk_cstr_t, gnsdk_cstr_t, gnsdk_cstr_t,
                                                           gnsdk_cstr_t, gnsdk_client_handle_t,
                                                           gnsdk_user_handle_t, const void*,
                                                           const void*, gnsdk_list_handle_t*);
typedef gnsdk_error_t (*gnsdk_sdkmanager_list_get_display_string_by_gdo_fn)(
    gnsdk_list_handle_t, gnsdk_gdo_handle_t, gnsdk_uint32_t, gnsdk_uint32_t, gnsdk_cstr_t*);
typedef gnsdk_error_t (*gnsdk_sdkmanager_list_release_fn)(gnsdk_list_handle_t);
typedef gnsdk_error_t (*gnsdk_sdkmanager_gdo_get_context_fn)(gnsdk_gdo_handle_t, gnsdk_cstr_t*);
typedef gnsdk_error_t (*gnsdk_sdkmanager_gdo_child_count_fn)(gnsdk_gdo_handle_t, gnsdk_cstr_t,
                                                             gnsdk_uint32_t, gnsdk_uint32_t*);
typedef gnsdk_error_t (*gnsdk_sdkmanager_gdo_child_get_fn)(gnsdk_gdo_handle_t, gnsdk_cstr_t,
                                                           gnsdk_uint32_t, gnsdk_uint32_t,
                                                           gnsdk_gdo_handle_t*);
typedef gnsdk_error_t (*gnsdk_sdkmanager_gdo_value_get_fn)(gnsdk_gdo_handle_t, gnsdk_cstr_t,
                                                           gnsdk_uint32_t, gnsdk_uint32_t,
                                                           gnsdk_cstr_t*);
typedef gnsdk_error_t (*gnsdk_sdkmanager_gdo_release_fn)(gnsdk_gdo_handle_t);

/* ---------------------------------------------- MusicID-File, by ordinal */

/* 1: needs the manager. 2: queries still open stay open (and counted)
 * until they are released. */
typedef gnsdk_error_t (*gnsdk_musicidfile_initialize_fn)(gnsdk_manager_handle_t manager);
typedef gnsdk_error_t (*gnsdk_musicidfile_shutdown_fn)(void);
/* 3 and 4 */
typedef gnsdk_cstr_t (*gnsdk_musicidfile_get_version_fn)(void);
typedef gnsdk_cstr_t (*gnsdk_musicidfile_get_build_date_fn)(void);
/* 5: a new query for the client and user; callbacks are copied,
 * callback_data is handed to every callback. */
typedef gnsdk_error_t (*gnsdk_musicidfile_handle_create_fn)(
    gnsdk_client_handle_t client, gnsdk_user_handle_t user,
    const gnsdk_musicidfile_callbacks_t* callbacks, void* callback_data,
    gnsdk_musicidfile_query_handle_t* p_query);
/* 11 */
typedef gnsdk_error_t (*gnsdk_musicidfile_query_option_set_fn)(
    gnsdk_musicidfile_query_handle_t query, gnsdk_cstr_t option_key, gnsdk_cstr_t option_value);
/* 14: a file entry for a path (UTF-8); the path is the entry's identity
 * within the query (GNSDKERR_InvalidArg for a path already in it). The
 * three reserved arguments must be null. Not while the query runs. */
typedef gnsdk_error_t (*gnsdk_musicidfile_fileinfo_create_fn)(
    gnsdk_musicidfile_query_handle_t query, gnsdk_cstr_t file_path, const void* reserved_a,
    const void* reserved_b, const void* reserved_c,
    gnsdk_musicidfile_fileinfo_handle_t* p_fileinfo);
/* 15: removes and releases an entry (and deletes its user data). */
typedef gnsdk_error_t (*gnsdk_musicidfile_query_fileinfo_remove_fn)(
    gnsdk_musicidfile_query_handle_t query, gnsdk_musicidfile_fileinfo_handle_t fileinfo);
/* 18 */
typedef gnsdk_error_t (*gnsdk_musicidfile_query_fileinfo_get_by_filepath_fn)(
    gnsdk_musicidfile_query_handle_t query, gnsdk_cstr_t file_path,
    gnsdk_musicidfile_fileinfo_handle_t* p_fileinfo);
/* 20 and 21; 21's reserved argument must be null. */
typedef gnsdk_error_t (*gnsdk_musicidfile_fileinfo_metadata_set_fn)(
    gnsdk_musicidfile_fileinfo_handle_t fileinfo, gnsdk_cstr_t value_key, gnsdk_cstr_t value);
typedef gnsdk_error_t (*gnsdk_musicidfile_fileinfo_metadata_get_fn)(
    gnsdk_musicidfile_fileinfo_handle_t fileinfo, gnsdk_cstr_t value_key, gnsdk_cstr_t* p_value,
    const void* reserved);
/* 22: the entry owns userdata from then on and calls deleter (when not
 * null) when it is replaced or the entry is released. */
typedef gnsdk_error_t (*gnsdk_musicidfile_fileinfo_userdata_set_fn)(
    gnsdk_musicidfile_fileinfo_handle_t fileinfo, void* userdata, gnsdk_userdata_delete_fn deleter);
/* 23: null when none was set. */
typedef gnsdk_error_t (*gnsdk_musicidfile_fileinfo_userdata_get_fn)(
    gnsdk_musicidfile_fileinfo_handle_t fileinfo, void** p_userdata);
/* 26, 28, 27: the file's fingerprint from PCM (signed 16-bit little-endian
 * interleaved; 1 or 2 channels; any rate from 8000 Hz). write sets
 * *p_complete to GNSDK_TRUE once the fingerprint needs no more audio; end
 * finishes it. A fingerprint is kept only after a successful end. */
typedef gnsdk_error_t (*gnsdk_musicidfile_fileinfo_fingerprint_begin_fn)(
    gnsdk_musicidfile_fileinfo_handle_t fileinfo, gnsdk_uint32_t sample_rate,
    gnsdk_uint32_t bits_per_sample, gnsdk_uint32_t channels);
typedef gnsdk_error_t (*gnsdk_musicidfile_fileinfo_fingerprint_write_fn)(
    gnsdk_musicidfile_fileinfo_handle_t fileinfo, const void* audio_data,
    gnsdk_uint32_t audio_data_size, gnsdk_bool_t* p_complete);
typedef gnsdk_error_t (*gnsdk_musicidfile_fileinfo_fingerprint_end_fn)(
    gnsdk_musicidfile_fileinfo_handle_t fileinfo);
/* 8: starts identifying the query's files on the SDK's thread and returns
 * (GNSDKERR_Busy when a run of this query is already going). */
typedef gnsdk_error_t (*gnsdk_musicidfile_libraryid_fn)(gnsdk_musicidfile_query_handle_t query,
                                                        gnsdk_uint32_t libraryid_mode);
/* 9: asks the run to stop and returns at once; the run ends with
 * GNSDKERR_Aborted after the callback it is in. */
typedef gnsdk_error_t (*gnsdk_musicidfile_query_cancel_fn)(gnsdk_musicidfile_query_handle_t query);
/* 10: waits up to timeout_ms (0: not at all). GNSDKERR_Busy while the run
 * goes; 0 once it is over, with the run's completion error in
 * *p_complete_error; GNSDKERR_InvalidCall when no run was started. */
typedef gnsdk_error_t (*gnsdk_musicidfile_query_wait_for_complete_fn)(
    gnsdk_musicidfile_query_handle_t query, gnsdk_uint32_t timeout_ms,
    gnsdk_error_t* p_complete_error);
/* 13: cancels a run still going, waits for the SDK's thread to end, then
 * releases the query and its entries. Refused (GNSDKERR_InvalidCall) from
 * one of the query's own callbacks. */
typedef gnsdk_error_t (*gnsdk_musicidfile_query_release_fn)(gnsdk_musicidfile_query_handle_t query);

#ifdef __cplusplus
}
#endif

#endif /* KV_PLATFORM_GNSDK_API_H */
