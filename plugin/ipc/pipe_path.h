#pragma once
// Where a named pipe's socket lives: "$XDG_RUNTIME_DIR/<name>" when that
// folder exists, else "<TMPDIR or /tmp>/kivoro-pipe-<uid>/<name>" in a folder
// of our own (created with mode 0700; refused when another user owns it or
// others may enter it).
#include <string>

namespace kvipc {

// The socket path for the pipe name, or empty (logged) when there is no
// usable folder or the path would not fit a socket address.
std::string pipeSocketPath(const std::string& name);

}  // namespace kvipc
