/*
 * The tag handle and the operations on tags and frames: reading, attaching,
 * writing, clearing, finding, replacing and removing frames.
 *
 * Load mode 1 holds the frames in a list in memory; load mode 0 reads the
 * frames it needs straight from the file and changes the file at once.
 */
#include <string.h>

#include "library/id3/id3_internal.h"

/* Handles are recognised by comparing the marker pointer with the address of these arrays, never
   their text, so a marker pointing at an equal string elsewhere is still invalid. */
const char id3_config_marker[] = "CFG IS INITED";
const char id3_tag_marker[] = "This is an ID3v2 tag";

int id3_config_is_valid(const id3_config* config) {
    return config != NULL && config->marker == id3_config_marker;
}

int id3_tag_is_valid(const id3_tag* tag) {
    return tag != NULL && tag->marker == id3_tag_marker && id3_config_is_valid(tag->config);
}

/* Gives an upper estimate of the output size for length input bytes; for 4096 bytes it gives 4096
   + 4 + 13 = 4113. */
static unsigned long default_compress_bound(unsigned long length) {
    return length + length / 1000 + 13;
}

epal_error_t id3_config_init(id3_config* config) {
    if (config == NULL) return ID3_ERR_INVALID_ARG;
    memset(config, 0, sizeof *config);
    config->marker = id3_config_marker;
    config->load_mode = ID3_LOAD_IN_MEMORY;
    config->unsynchronise = 0;
    config->block_size = 4096;
    config->padding = 1024;
    config->text_options = 0x1118;
    config->compress_bound = default_compress_bound;
    return 0;
}

/* ---- the frame list ---- */

static void free_frames(id3_tag* tag) {
    id3_node* node = tag->first;
    while (node) {
        id3_node* next = node->next;
        id3_frame_free(node->frame);
        epal_free(node);
        node = next;
    }
    tag->first = NULL;
    tag->last = NULL;
    tag->frame_count = 0;
}

/* Removes a node that must be in this tag's list, mending its neighbours or the first and last
   ends. It also frees the node's frame and marks the tag changed. */
static void unlink_node(id3_tag* tag, id3_node* node) {
    if (node->previous) {
        node->previous->next = node->next;
    } else {
        tag->first = node->next;
    }
    if (node->next) {
        node->next->previous = node->previous;
    } else {
        tag->last = node->previous;
    }
    id3_frame_free(node->frame);
    epal_free(node);
    --tag->frame_count;
    tag->changed = 1;
}

/* Takes the frame into the list only on success; if the node cannot be allocated, the frame stays
   the caller's to free. Unlike append_node, it does not set changed. */
epal_error_t id3_list_append(id3_tag* tag, id3_frame* frame) {
    id3_node* node = epal_calloc(1, sizeof *node);
    if (node == NULL) return ID3_ERR_NO_MEMORY;
    node->frame = frame;
    node->previous = tag->last;
    if (tag->last) {
        tag->last->next = node;
    } else {
        tag->first = node;
    }
    tag->last = node;
    ++tag->frame_count;
    return 0;
}

static epal_error_t append_node(id3_tag* tag, id3_frame* frame) {
    const epal_error_t error = id3_list_append(tag, frame);
    if (!error) tag->changed = 1;
    return error;
}

/* ---- handles ---- */

static id3_tag* new_handle(const id3_config* config, int file) {
    id3_tag* tag = epal_calloc(1, sizeof *tag);
    if (tag == NULL) return NULL;
    tag->header = epal_calloc(1, sizeof *tag->header);
    if (tag->header == NULL) {
        epal_free(tag);
        return NULL;
    }
    tag->marker = id3_tag_marker;
    tag->file = file;
    tag->config = config;
    return tag;
}

static void free_unread(id3_tag* tag) {
    epal_free(tag->unread);
    tag->unread = NULL;
    tag->unread_length = 0;
}

static void free_handle(id3_tag* tag) {
    free_frames(tag);
    free_unread(tag);
    epal_free(tag->header);
    tag->marker = NULL;
    epal_free(tag);
}

/* Starts an empty in-memory tag with no file and major version 3, so kind ids are looked up in
   their ID3v2.3 form until a write re-reads the header. */
epal_error_t id3_tag_new(const id3_config* config, id3_tag** result) {
    if (result == NULL || !id3_config_is_valid(config)) return ID3_ERR_INVALID_ARG;
    id3_tag* tag = new_handle(config, -1);
    if (tag == NULL) return ID3_ERR_NO_MEMORY;
    tag->in_memory = 1;
    tag->major = 3;
    tag->revision = 0;
    tag->header->major = 3;
    *result = tag;
    return 0;
}

/* *result is set to NULL first, so every failure leaves it NULL. Memory mode loads the frames into
   the list, while file mode reads only the header to learn the version. On any error the
   half-built handle is freed. */
epal_error_t id3_tag_read(id3_tag** result, int file, const id3_config* config) {
    if (result == NULL) return ID3_ERR_INVALID_ARG;
    *result = NULL;
    if (file == -1 || !id3_config_is_valid(config)) return ID3_ERR_INVALID_ARG;
    id3_tag* tag = new_handle(config, file);
    if (tag == NULL) return ID3_ERR_NO_MEMORY;

    epal_error_t error;
    if (config->load_mode == ID3_LOAD_IN_MEMORY) {
        tag->in_memory = 1;
        /* What cannot be read is kept with the tag and written back. */
        error = id3_io_load_frames(tag);
    } else {
        tag->in_memory = 0;
        id3_header header;
        error = id3_io_read_header(file, &header);
        if (!error) {
            tag->major = header.major;
            tag->revision = header.revision;
        }
    }
    if (error) {
        free_handle(tag);
        return error;
    }
    *result = tag;
    return 0;
}

/* Checks only the tag marker and not the config, so a tag can be freed even after its config stops
   being valid. */
epal_error_t id3_tag_free(id3_tag** tag) {
    if (tag == NULL || *tag == NULL || (*tag)->marker != id3_tag_marker) {
        return ID3_ERR_INVALID_ARG;
    }
    free_handle(*tag);
    *tag = NULL;
    return 0;
}

/* raw_frames is the sum of each listed frame's raw field. It is 0 for a tag in file mode, whose
   list is empty. unread_bytes adds the kept unread bytes to missing. */
epal_error_t id3_tag_get_unread(const id3_tag* tag, uint32_t* raw_frames, uint32_t* unread_bytes) {
    if (!id3_tag_is_valid(tag) || raw_frames == NULL || unread_bytes == NULL) {
        return ID3_ERR_INVALID_ARG;
    }
    uint32_t raw = 0;
    for (const id3_node* node = tag->first; node; node = node->next) raw += node->frame->raw;
    *raw_frames = raw;
    *unread_bytes = tag->unread_length + tag->missing;
    return 0;
}

epal_error_t id3_tag_get_version(const id3_tag* tag, uint8_t* major, uint8_t* revision) {
    if (!id3_tag_is_valid(tag) || major == NULL || revision == NULL) return ID3_ERR_INVALID_ARG;
    *major = tag->major;
    *revision = tag->revision;
    return 0;
}

/* Writes the frames held in memory into the tag's file. */
static epal_error_t write_list(id3_tag* tag, int erase_first) {
    id3_frame** frames = epal_calloc(tag->frame_count, sizeof *frames);
    if (frames == NULL) return ID3_ERR_NO_MEMORY;
    size_t count = 0;
    for (id3_node* node = tag->first; node; node = node->next) frames[count++] = node->frame;
    const epal_error_t error = id3_io_write_frames(tag->file, tag->config, frames, count,
                                                   tag->unread, tag->unread_length, erase_first);
    epal_free(frames);
    return error;
}

/* Does nothing in file mode, where each change has already gone to the file, or when nothing
   changed since the last write. The old tag is erased first only when the config is in memory
   mode. The header is then re-read so that major and revision match what was written. changed is
   cleared only after every step succeeds, so a failed write can be retried. */
epal_error_t id3_tag_write(id3_tag* tag) {
    if (!id3_tag_is_valid(tag) || tag->file == -1) return ID3_ERR_INVALID_ARG;
    if (!tag->in_memory || !tag->changed) return 0;
    epal_error_t error = write_list(tag, tag->config->load_mode == ID3_LOAD_IN_MEMORY);
    if (error) return error;
    error = id3_io_read_header(tag->file, tag->header);
    if (error) return error;
    tag->major = tag->header->major;
    tag->revision = tag->header->revision;
    tag->changed = 0;
    return 0;
}

/* In memory mode, drops the frames and unread bytes and marks the tag changed, so the file keeps
   its tag until the next write. In file mode, the tag is erased at once, and a file without a tag
   counts as success. */
epal_error_t id3_tag_clear(id3_tag* tag) {
    if (!id3_tag_is_valid(tag)) return ID3_ERR_INVALID_ARG;
    if (tag->in_memory) {
        free_frames(tag);
        free_unread(tag);
        tag->changed = 1;
        return 0;
    }
    const epal_error_t error = id3_io_erase_tag(tag->file, tag->config);
    return error == ID3_ERR_NOT_FOUND ? 0 : error;
}

/* tag->in_memory and the config's load mode can differ, because id3_tag_new always makes an
   in-memory tag. When both are in memory, only the file changes and the tag is marked changed, so
   the next write puts the whole list there. For an in-memory tag with a file-mode config, the list
   is written to the new file now without erasing, then dropped. A file-mode tag with a memory-mode
   config is refused. When both are in file mode, the tag is copied to the new file before
   switching. */
epal_error_t id3_tag_attach(id3_tag* tag, int file) {
    if (!id3_tag_is_valid(tag) || file == -1) return ID3_ERR_INVALID_ARG;
    const int in_memory_mode = tag->config->load_mode == ID3_LOAD_IN_MEMORY;
    if (tag->in_memory && in_memory_mode) {
        tag->file = file;
        tag->changed = 1;
        return 0;
    }
    if (tag->in_memory) {
        tag->file = file;
        epal_error_t error = tag->frame_count ? write_list(tag, 0) : 0;
        if (error) return error;
        free_frames(tag);
        tag->in_memory = 0;
        tag->changed = 0;
        return 0;
    }
    if (in_memory_mode) return ID3_ERR_UNSUPPORTED_VERSION;
    epal_error_t error = id3_io_copy_tag(tag->file, file, tag->config);
    if (error) return error;
    tag->file = file;
    return 0;
}

/* ---- finding frames ---- */

typedef struct {
    const char* id;
    const unsigned char* key; /* NULL: every frame of the id matches */
    size_t key_length;
} frame_filter;

/* Filled by find_frame and emptied by release_found; which fields are set depends on whether the
   tag is in memory. */
typedef struct {
    id3_frame* frame;
    int owned;          /* file mode: the caller frees the frame */
    id3_node* node;     /* memory mode */
    uint32_t position;  /* file mode: where the frame's header starts */
} found_frame;

/* A frame whose key cannot be produced never matches. A key match needs equal length and equal
   bytes, so an empty filter key matches only frames whose key is empty. */
static int frame_matches(const id3_tag* tag, const id3_frame* frame, const frame_filter* filter) {
    /* A frame kept as stored is only carried along. */
    if (frame->raw || strcmp(frame->id, filter->id) != 0) return 0;
    if (filter->key == NULL) return 1;
    id3_buffer key;
    id3_buffer_init(&key);
    const int match = id3_frame_key(frame, tag->config->text_options, &key) == 0 &&
                      key.length == filter->key_length &&
                      (key.length == 0 || memcmp(key.data, filter->key, key.length) == 0);
    id3_buffer_free(&key);
    return match;
}

/* These errors mark the end of the readable frames, such as padding or damaged data. A search
   stops there and reports not found instead of failing. */
static int ends_frames(epal_error_t error) {
    return error == ID3_ERR_UNEXPECTED_END || error == ID3_ERR_PADDING ||
           error == ID3_ERR_BAD_FRAME || error == ID3_ERR_BAD_TAG;
}

/* Reads the header and frame area afresh on each call and walks the frames in order. Each frame is
   first read with the last argument 0 only to compare ids. Only a frame with the wanted id is read
   again from its start with 1 and checked against the filter. index counts matching frames, so 2
   returns the third match. The returned frame belongs to the caller, and position is where its
   header begins. */
static epal_error_t find_in_file(id3_tag* tag, const frame_filter* filter, uint32_t index,
                                 found_frame* found) {
    id3_header header;
    epal_error_t error = id3_io_read_header(tag->file, &header);
    if (error) return error;
    id3_area area;
    error = id3_io_load_area(tag->file, &header, &area);
    if (error) return error;
    uint32_t position = id3_io_frames_start(&header);
    for (;;) {
        const uint32_t start = position;
        id3_frame* frame = NULL;
        error = id3_io_read_frame(&area, &header, tag->config, &position, 0, &frame);
        if (ends_frames(error)) {
            error = ID3_ERR_NOT_FOUND;
            break;
        }
        if (error) break;
        const int same_id = strcmp(frame->id, filter->id) == 0;
        id3_frame_free(frame);
        if (!same_id) continue;
        uint32_t again = start;
        error = id3_io_read_frame(&area, &header, tag->config, &again, 1, &frame);
        if (error) break;
        if (frame_matches(tag, frame, filter)) {
            if (index == 0) {
                found->frame = frame;
                found->owned = 1;
                found->position = start;
                break;
            }
            --index;
        }
        id3_frame_free(frame);
    }
    id3_area_free(&area);
    return error;
}

/* Zeroing found leaves owned at 0 and node NULL unless they are set below. In memory mode, index 0
   returns the first matching node and index 1 the second. */
static epal_error_t find_frame(id3_tag* tag, const frame_filter* filter, uint32_t index,
                               found_frame* found) {
    memset(found, 0, sizeof *found);
    if (!tag->in_memory) return find_in_file(tag, filter, index, found);
    for (id3_node* node = tag->first; node; node = node->next) {
        if (!frame_matches(tag, node->frame, filter)) continue;
        if (index-- == 0) {
            found->frame = node->frame;
            found->node = node;
            return 0;
        }
    }
    return ID3_ERR_NOT_FOUND;
}

static void release_found(found_frame* found) {
    if (found->owned) id3_frame_free(found->frame);
    found->frame = NULL;
}

/* Removes the first frame that passes the filter. */
static epal_error_t remove_first(id3_tag* tag, const frame_filter* filter) {
    if (!tag->in_memory) {
        /* A file without a tag has nothing to remove. */
        id3_header header;
        const epal_error_t error = id3_io_read_header(tag->file, &header);
        if (error == ID3_ERR_NOT_FOUND) return 0;
        if (error) return error;
    }
    found_frame found;
    epal_error_t error = find_frame(tag, filter, 0, &found);
    if (error) return error;
    if (tag->in_memory) {
        unlink_node(tag, found.node);
        return 0;
    }
    release_found(&found);
    return id3_io_remove_frame_at(tag->file, tag->config, found.position);
}

/* Removes every frame that passes the filter. */
static epal_error_t remove_all(id3_tag* tag, const frame_filter* filter) {
    for (;;) {
        found_frame found;
        epal_error_t error = find_frame(tag, filter, 0, &found);
        if (error == ID3_ERR_NOT_FOUND) return 0;
        if (error) return error;
        if (tag->in_memory) {
            unlink_node(tag, found.node);
            continue;
        }
        release_found(&found);
        error = id3_io_remove_frame_at(tag->file, tag->config, found.position);
        if (error) return error;
    }
}

/* Replacing a frame in the file removes the old one first: make sure the new
 * one can be added before anything changes. */
static epal_error_t check_replaceable(const id3_tag* tag) {
    return tag->in_memory ? 0 : id3_io_check_appendable(tag->file, tag->config);
}

/* Adds a built frame: appended in memory, or written into the file at once. */
static epal_error_t add_frame(id3_tag* tag, id3_frame* frame) {
    epal_error_t error;
    if (tag->in_memory) {
        error = append_node(tag, frame);
        if (error) id3_frame_free(frame);
        return error;
    }
    error = id3_io_write_frames(tag->file, tag->config, &frame, 1, NULL, 0, 0);
    id3_frame_free(frame);
    return error;
}

/* Plain text kinds are the ids starting with T, except the user text ids TXXX and TXX; TIT2 passes
   and TXXX does not. */
static int is_text_kind_id(const char* id) {
    return id[0] == 'T' && strcmp(id, "TXXX") != 0 && strcmp(id, "TXX") != 0;
}

/* ---- frames ---- */

epal_error_t id3_get_text_frame(id3_tag* tag, unsigned kind, char** text) {
    if (!id3_tag_is_valid(tag) || text == NULL) return ID3_ERR_INVALID_ARG;
    char id[5];
    epal_error_t error = id3_kind_id(kind, tag->major, id);
    if (error) return error;
    if (!is_text_kind_id(id)) return ID3_ERR_INVALID_ARG;
    const frame_filter filter = {id, NULL, 0};
    found_frame found;
    error = find_frame(tag, &filter, 0, &found);
    if (error) return error;
    error = id3_frame_text(found.frame, tag->config->text_options, text);
    release_found(&found);
    return error;
}

/* The new frame is built first, so a failure there leaves the tag untouched. The appendability
   check comes before any removal. */
epal_error_t id3_set_text_frame(id3_tag* tag, unsigned kind, const char* text) {
    if (!id3_tag_is_valid(tag) || text == NULL) return ID3_ERR_INVALID_ARG;
    char id[5];
    epal_error_t error = id3_kind_id(kind, tag->major, id);
    if (error) return error;
    if (!is_text_kind_id(id)) return ID3_ERR_INVALID_ARG;
    id3_frame* frame = NULL;
    error = id3_build_text_frame(tag, id, text, &frame);
    if (error) return error;
    /* Every frame of the kind goes, not only the first: one value remains. */
    const frame_filter filter = {id, NULL, 0};
    error = check_replaceable(tag);
    if (!error) error = remove_all(tag, &filter);
    if (error) {
        id3_frame_free(frame);
        return error;
    }
    return add_frame(tag, frame);
}

/* Removes only the first frame of the kind and uses no key filter, while id3_set_text_frame
   removes them all. */
epal_error_t id3_remove_frame(id3_tag* tag, unsigned kind) {
    if (!id3_tag_is_valid(tag)) return ID3_ERR_INVALID_ARG;
    char id[5];
    epal_error_t error = id3_kind_id(kind, tag->major, id);
    if (error) return error;
    const frame_filter filter = {id, NULL, 0};
    return remove_first(tag, &filter);
}

/* *description is both filter and output. When it is non-NULL, only frames whose key equals its
   bytes match, and it is not written. When it is NULL, any frame of the id matches and the frame's
   description is returned through it. index counts among the matching frames. */
epal_error_t id3_get_user_text(id3_tag* tag, char** description, char** value, uint32_t index) {
    if (!id3_tag_is_valid(tag) || description == NULL || value == NULL) {
        return ID3_ERR_INVALID_ARG;
    }
    char id[5];
    epal_error_t error = id3_kind_id(ID3_KIND_TXXX, tag->major, id);
    if (error) return error;
    const char* wanted = *description;
    const frame_filter filter = {id, (const unsigned char*)wanted, wanted ? strlen(wanted) : 0};
    found_frame found;
    error = find_frame(tag, &filter, index, &found);
    if (error) return error;
    error = id3_frame_user_text(found.frame, tag->config->text_options,
                                wanted ? NULL : description, value);
    release_found(&found);
    return error;
}

/* Fills the caller's filter so that only frames keyed by ID3_UFID_OWNER match, and returns it for
   use inside a call. */
static const frame_filter* owner_filter(frame_filter* filter, const char* id) {
    filter->id = id;
    filter->key = (const unsigned char*)ID3_UFID_OWNER;
    filter->key_length = strlen(ID3_UFID_OWNER);
    return filter;
}

/* Reads the first frame whose owner key is ID3_UFID_OWNER; frames of other owners are passed over. */
epal_error_t id3_get_unique_file_id(id3_tag* tag, unsigned char** identifier, size_t* count) {
    if (!id3_tag_is_valid(tag) || identifier == NULL || count == NULL) {
        return ID3_ERR_INVALID_ARG;
    }
    char id[5];
    epal_error_t error = id3_kind_id(ID3_KIND_UFID, tag->major, id);
    if (error) return error;
    frame_filter filter;
    found_frame found;
    error = find_frame(tag, owner_filter(&filter, id), 0, &found);
    if (error) return error;
    error = id3_frame_ufid(found.frame, NULL, identifier, count);
    release_found(&found);
    return error;
}

/* A NULL identifier is accepted when count is 0. Only frames with the same owner key are replaced,
   and frames of other owners remain. */
epal_error_t id3_set_unique_file_id(id3_tag* tag, const unsigned char* identifier, size_t count) {
    if (!id3_tag_is_valid(tag) || (identifier == NULL && count != 0)) return ID3_ERR_INVALID_ARG;
    char id[5];
    epal_error_t error = id3_kind_id(ID3_KIND_UFID, tag->major, id);
    if (error) return error;
    id3_frame* frame = NULL;
    error = id3_build_ufid_frame(tag, id, ID3_UFID_OWNER, identifier, count, &frame);
    if (error) return error;
    frame_filter filter;
    error = check_replaceable(tag);
    if (!error) error = remove_all(tag, owner_filter(&filter, id));
    if (error) {
        id3_frame_free(frame);
        return error;
    }
    return add_frame(tag, frame);
}

epal_error_t id3_remove_unique_file_id(id3_tag* tag) {
    if (!id3_tag_is_valid(tag)) return ID3_ERR_INVALID_ARG;
    char id[5];
    epal_error_t error = id3_kind_id(ID3_KIND_UFID, tag->major, id);
    if (error) return error;
    frame_filter filter;
    return remove_first(tag, owner_filter(&filter, id));
}
