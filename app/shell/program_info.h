#pragma once
// The shared utility library's program helpers as the application object
// uses them: the version line, the administrator test, the product version
// and number parsing. One seam, so the shell meets the library in one file.
#include <string>

namespace kvapp {

// The program's version line to the log at the priority.
void logProgramVersion(int priority);
// The program's version line ("KivoroApp version ... built ...") to stdout.
void printProgramVersion(const char* name);
// 1 when determined (with *isAdmin set), 0 when the test failed.
int runningAsAdmin(int* isAdmin);
// The running program's product version, empty when unknown.
std::string programVersion();
// str_to_int: base prefixes 0x, 0b and 0; false (logged) when out of range.
bool parseInt(const char* text, int* value);

}  // namespace kvapp
