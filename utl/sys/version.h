#pragma once
// The running program's path and version, and the version line that the
// programs print and log at start.
//
// Texts returned through out-arguments are allocated with malloc and
// released by the caller with free.
#include <cstddef>

#include "platform/win/version_resource.h"

namespace utl {

// Path buffers hold MAX_PATH characters and a NUL.
constexpr size_t kPathBufferSize = 261;

// The full path of the running program in buffer; 1, or 0 (logged) when it
// cannot be had or may have been cut. name is not used.
int program_full_path(const char* name, char* buffer, size_t size);

// The version line "<path> version <version> built <stamp>" to the log at
// priority (toLog) and "<name> version <version> built <stamp>\n" to
// standard output (toStdout). Without a version the line says "unknown".
void log_version_intl(const char* name, int toLog, int toStdout, int priority);
void print_version(const char* name);
void log_version(const char* name, int priority);

// Reads the file's version resource. 1 on success: then *block (free it) and
// *info point at the block and its fixed information, or, for a file
// without a version resource, both keep what they held. 0 (logged) on
// failure, with *block null when it had been allocated.
int get_fixed_info(const char* file, void** block, win::VS_FIXEDFILEINFO** info);
// The product version as "%u.%u.%u.%u" in *text; 1 with *text untouched for a
// file without a version resource; 0 on failure.
int get_product_version(const char* file, char** text);
int get_file_version(const char* file, char** text);
// The product version of the running program.
int get_program_version(char** text);

// When this copy of the library was built, as the date command prints it.
const char* build_stamp();

}  // namespace utl
