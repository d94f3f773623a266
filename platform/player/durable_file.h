#pragma once
// Making a file's new content and its name reach the disk before the
// player answers: a rename is durable only once the renamed file's data is
// synced before it and its folder after it. Without both, a power cut can
// leave an empty or old file behind a write the player answered as done.
//
// Each answers 0, or the errno of the call that failed.
#include <string>

namespace kv::player {

// Syncs the file `path` (its data and size).
int syncFile(const std::string& path);
// Syncs the folder that holds `path`, so that a name made, changed or
// removed in it stays.
int syncFolderOf(const std::string& path);
// `from` synced, renamed over `to`, and the folder of `to` synced.
int renameDurably(const std::string& from, const std::string& to);

// The bytes of the open file `in` copied into the open file `out`, both
// from their start; 0 or the errno of the call that failed.
int copyOpenFile(int in, int out);

// `from` copied whole into `to` (made, or emptied first), with its
// permissions. The standard library's copy reports a disk that fills part way
// through as an I/O error; this answers the errno of the call that failed
// (ENOSPC), so that a full disk is told as one.
int copyWhole(const std::string& from, const std::string& to);

// A name beside `path` that no file has yet, for a file kept aside:
// "<stem> (<what> <when>)<ext>", the time local.
std::string asideName(const std::string& path, const char* what);

}  // namespace kv::player
