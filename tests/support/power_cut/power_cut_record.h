#ifndef KV_TESTS_SUPPORT_POWER_CUT_RECORD_H
#define KV_TESTS_SUPPORT_POWER_CUT_RECORD_H
/*
 * A power cut for the end-to-end tests. Killing a process keeps every write
 * it made; a power cut keeps only what was synced. The preload library
 * kv_power_cut_preload (LD_PRELOAD) sits under the real programs and records,
 * at every successful sync, what the disk would hold after a cut; the test
 * harness kvtest::PowerCutDisk (power_cut_disk.h) takes the baseline, and
 * after the test has killed the processes puts every file and folder under
 * the watched roots back to those records.
 *
 * The model (what a cut leaves under the roots)
 *   - Baseline: when the harness starts watching (or is told that all is
 *     synced), everything under the roots counts as synced.
 *   - A regular file holds what it held at its last fsync/fdatasync (through
 *     any descriptor of it, from any process with the library) since the
 *     baseline; else what it held at the baseline; else (made afterwards and
 *     never synced) nothing. Its modification time is the one it had then.
 *   - A folder's entries (name -> which file, folder or symbolic link) are
 *     those of its last fsync/fdatasync of a descriptor of the folder itself;
 *     else those of the baseline; else (made afterwards, never synced) none.
 *     So a rename lasts once its folder is synced, a new file whose folder
 *     was never synced since is gone, and an unlink without a folder sync
 *     comes back.
 *   - sync() records everything under every root; syncfs(fd) everything
 *     under the roots on fd's file system.
 *   - A file is known by device, inode number and birth time (statx's
 *     stx_btime), so that an inode number the file system hands to a new
 *     file is not taken for the old file.
 *   - A cut restarts the machine: a program that opens the system's boot
 *     identity (/proc/sys/kernel/random/boot_id) reads the model's, the
 *     file "boot_id" of the state folder, which the harness makes when it
 *     starts watching and makes afresh at every cut. A kill alone, or a new
 *     baseline, keeps it.
 *
 * Environment of a process with the library preloaded (the harness gives it)
 *   KV_POWER_CUT_ROOTS       the watched folders, absolute and canonical,
 *                            separated by ':'. Without it (or without the
 *                            state) the library only calls through.
 *   KV_POWER_CUT_STATE       the folder of the records (outside the roots)
 *                            and of the model's boot identity.
 *   KV_POWER_CUT_KILL_AFTER  <text>:<n> - the process whose n-th successful
 *                            fsync/fdatasync (counted in that process, from
 *                            1) of a descriptor whose path holds <text>
 *                            records that sync and then ends itself with
 *                            SIGKILL: a cut at an exact durable moment. The
 *                            last ':' separates; a rule that does not parse
 *                            is said on stderr and ignored.
 *   Sanitized programs check that libasan comes first in the libraries
 *   loaded; the harness adds verify_asan_link_order=0 to ASAN_OPTIONS.
 *
 * The records (in KV_POWER_CUT_STATE; every one written whole as t.* and
 * renamed into place, under an exclusive flock of "lock", so that of two
 * syncs at once the later copy lands last)
 *   f.<dev>.<ino>.<birth s>.<birth ns>  a file: the line
 *       "kvpc-file <mode> <mtime s> <mtime ns>\n", then its bytes.
 *   d.<dev>.<ino>.<birth s>.<birth ns>  a folder: "kvpc-folder <mode>\n",
 *       then for each entry the line "<kind> <dev> <ino> <birth s>
 *       <birth ns> <mode> <name length> <target length>\n", the name, the
 *       link's target (kind 'l' only) and "\n". Kinds: 'f' file, 'd' folder,
 *       'l' symbolic link.
 *
 * Limits
 *   - Only syncs through the interposed calls count: a program with the
 *     library preloaded calling fsync, fdatasync, sync or syncfs through the
 *     C library. A raw system call is not seen. Likewise the boot identity
 *     is the model's only when it is opened by that path through open,
 *     open64, openat, openat64, fopen or fopen64.
 *   - Not modelled (nothing under test uses them: the project's code, JUCE's
 *     file streams, TagLib's file streams and SQLite's unix files only use
 *     fsync and fdatasync): opening with O_SYNC or O_DSYNC, msync (a file
 *     written through a shared mapping keeps only what a later sync of a
 *     descriptor copies), sync_file_range (not a durability call).
 *   - A sync records the whole file (or folder) as it is just after the real
 *     call returned; a write by someone else in between is taken as synced
 *     too, which a real disk may also have done.
 *   - A file whose last name was removed and whose inode is gone comes back
 *     as a new inode holding its durable bytes. A folder is restored by its
 *     entries, not by its inode; folders' times are not restored; a file
 *     keeps the mode it has when it is still there (modes are not synced
 *     state), a file made again gets its recorded mode.
 *   - Sockets, pipes and devices are neither recorded nor touched. The
 *     roots themselves must stay where they are. A cut keeps links to the
 *     files it moves back in a folder ".kv-power-cut-hold" of their root
 *     while it works.
 *
 * Everything here runs inside an intercepted sync, perhaps in a signal
 * handler: no allocation, only system calls and stack buffers, errno left
 * to the caller to keep.
 */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KV_POWER_CUT_ROOTS_VARIABLE "KV_POWER_CUT_ROOTS"
#define KV_POWER_CUT_STATE_VARIABLE "KV_POWER_CUT_STATE"
#define KV_POWER_CUT_KILL_AFTER_VARIABLE "KV_POWER_CUT_KILL_AFTER"
// The system's boot identity, and the model's in the state folder.
#define KV_POWER_CUT_SYSTEM_BOOT_ID "/proc/sys/kernel/random/boot_id"
#define KV_POWER_CUT_BOOT_ID_FILE "boot_id"

struct kv_pc_identity {
    unsigned long long device;
    unsigned long long inode;
    long long birth_seconds;  // 0 where the file system keeps no birth time
    unsigned birth_nanoseconds;
};

struct kv_pc_status {
    struct kv_pc_identity identity;
    unsigned mode;  // type and permission bits, as st_mode
    long long modified_seconds;
    unsigned modified_nanoseconds;
};

// What name (relative to dirfd; "" with AT_EMPTY_PATH for dirfd itself)
// is, without following a symbolic link. 0, or -1 with errno.
int kv_pc_status_at(int dirfd, const char* name, int flags, struct kv_pc_status* status);

// The record's name in the state folder: kind 'f' (file) or 'd' (folder).
// 0, or -1 when it does not fit.
int kv_pc_record_name(char kind, const struct kv_pc_identity* identity, char* out, size_t size);

// "/proc/self/fd/<fd>". 0, or -1 when it does not fit.
int kv_pc_descriptor_link(int fd, char* out, size_t size);

// Records what the regular file or folder open as fd holds now (anything
// else is left alone). 0, or -1 with errno.
int kv_pc_record_descriptor(const char* state, int fd);

// Records every file and folder under root, root included. 0, or -1 with
// errno (what could be recorded is).
int kv_pc_record_tree(const char* state, const char* root);

#ifdef __cplusplus
}
#endif

#endif
