#pragma once
// Where this user's named objects live: the named mutexes (named_mutex.h)
// and the plug-in's pipe (plugin/ipc/pipe_path.h).
//
// Folder: $KV_NAMESPACE_DIR when set (tests and the demo keep a namespace of
// their own, as they keep a registry file of their own), else
// /tmp/kivoro-<uid>. It never depends on the session's environment
// (XDG_RUNTIME_DIR and TMPDIR differ between a desktop session, a terminal
// login and a service), so every process of one user, however it was
// started, finds the same objects: one program on one database, and the
// one log mutex of all the system's processes. The folder and everything in
// it are the user's own: it must be a folder of this user that nobody else
// may enter; any other folder standing in its place is refused, never used.
//
// Threads: all functions may be called from any thread.
#include <string>

namespace win {

// The namespace folder (it may not exist yet).
std::string named_object_folder();

// Makes path a folder only this user may enter (mode 0700), or accepts it
// when it is one already. False, with errno set, when it cannot be made or
// is anything else (another user's, open to others, a link or a file).
bool make_private_folder(const std::string& path);

}  // namespace win
