#pragma once
// Where a named pipe's socket lives: "<name>" in the user's named-object
// folder (platform/win/object_namespace.h), beside the named mutexes. The
// folder does not depend on the session's environment, so the plug-in inside
// the player and the main program find the same pipe however each was
// started.
#include <string>

namespace kvipc {

// The socket path for the pipe name, or empty (logged) when the folder is
// not usable (another user's, open to others) or the path would not fit a
// socket address.
std::string pipeSocketPath(const std::string& name);

}  // namespace kvipc
