#pragma once
// The process-environment helpers of the browser start-up, host and page
// bridge: the runtime folder choice, the development folders, environment
// variables and the program's version texts.
//
// The fixed Windows development folders map to folders of the user's data
// folder (platform/browser/glue/native_names.h). Paths use "/".
//
// Threads: any.
#include <string>

namespace kvbrowser {

// "KIVORO_USE_DEV_XRE": "sdk" or "runtime" (case ignored) select the fixed
// development runtimes, an existing path is used as it is, anything else
// selects the folder "xre" beside the program.
std::string getXreDirectory();
std::string getDevDirectory();     // "c:\\kivoro"
std::string getDevLogDirectory();  // "c:\\kivoro\\logs"

// The value of an environment variable; empty when unset or when it does
// not fit the 256-character buffer (255 characters and the NUL).
std::string getEnvVar(const char* name);
bool isEnvVarSet(const char* name);
bool isEnvVarOne(const char* name);
bool fileExists(const std::string& path);

// The position of the last character of `text` that is one of `characters`,
// or null.
const char* strrpbrk(const char* text, const char* characters);
// Cuts `path` after its last "/" or "\\" in place; a path that already ends
// in one, or holds none, stays as it is.
void getDirName(char* path);

// The file version of the running program, followed by " (" internal name
// ")" when it has one; empty without a version resource.
std::string getProgramVersionLabel();
// The text of the label from its parts.
std::string makeVersionLabel(const std::string& fileVersion, const std::string& internalName);
// The build date text of this build.
std::string getBuildStamp();

}  // namespace kvbrowser
