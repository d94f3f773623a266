#pragma once
// Creates a folder path level by level.
//
// Levels are separated by '/' or '\'; doubled separators do nothing. A path
// that starts with one separator is absolute; one that starts with two is a
// network path ("//machine/share/..."): the machine name is never created
// and the share is tested like any other level. Messages go to the log only
// when log is 1; errors use errorPriority, progress notes priorities 6 and 7.
namespace utl {

// 1 when every level exists as a folder afterwards, else 0. With replace
// set, a plain file standing where a level should be is replaced by a folder.
int utl_mkdir_multi_intl(const char* path, int log, int replace, int errorPriority);

// Checks a path that exists: 1 when it is (or now is) a folder.
int utl_mkdir_handle_existing(int log, const char* path, int replace, int errorPriority);

}  // namespace utl
