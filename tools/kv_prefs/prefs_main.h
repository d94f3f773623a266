#pragma once
// The whole of kv_prefs: parses the command line, then reads or writes the
// named entries of every file given, logging under the identity "kv_prefs".
//
// Process-wide state: the log writer's identity, options and mask, and
// getopt's globals. Call from one thread at a time; the log is closed again
// before it returns.
namespace kvprefs {

// Exit codes of the tool.
enum ExitCode : int {
    kExitOk = 0,       // success, also after -h and -v
    kExitUsage = 1,    // the command line makes no sense
    kExitFailure = 2,  // a file could not be read or written
};

// The log mask for "-d<level>": (1 << s) - 1 with s the low five bits of
// level + 1, computed in unsigned arithmetic so that no level overflows.
// 0 means "leave the mask as it is" (levels -1 and 31, among others).
int log_mask_for_debug_level(int level);

// Prints the usage text, after the reason when one is given.
void usage(const char* reason);

// Runs the tool and returns its exit code.
int kv_prefs_main(int argc, char* argv[]);

}  // namespace kvprefs
