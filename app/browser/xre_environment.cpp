/*
 * Reads the process environment and the program's location for the browser start-up. Environment
 * values are capped in length, the runtime folder comes from a variable or sits beside the
 * executable, and the version label is built from the program's version resource.
 */
#include "app/browser/xre_environment.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "platform/browser/glue/native_names.h"
#include "platform/win/system_info.h"
#include "utl/sys/version.h"

namespace kvbrowser {
namespace {

constexpr size_t kEnvBufferSize = 256;
constexpr size_t kPathBufferSize = 260;  // MAX_PATH: 259 characters and the NUL

}  // namespace

std::string getEnvVar(const char* name) {
    const char* value = name != nullptr ? std::getenv(name) : nullptr;
    // A value of 256 characters or more is treated as unset, so isEnvVarSet is false for it.
    if (value == nullptr || std::strlen(value) >= kEnvBufferSize) return std::string();
    return value;
}

bool isEnvVarSet(const char* name) {
    return !getEnvVar(name).empty();
}

bool isEnvVarOne(const char* name) {
    return getEnvVar(name) == "1";
}

bool fileExists(const std::string& path) {
    struct stat info {};
    // An empty path is false without calling stat, and a directory counts as existing.
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

const char* strrpbrk(const char* text, const char* characters) {
    if (text == nullptr || characters == nullptr) return nullptr;
    const char* last = nullptr;
    for (const char* at = text; *at != '\0'; ++at)
        if (std::strchr(characters, *at) != nullptr) last = at;
    return last;
}

void getDirName(char* path) {
    if (path == nullptr) return;
    char* last = const_cast<char*>(strrpbrk(path, "/\\"));
    // The separator is kept, so "C:\\app\\prog.exe" becomes "C:\\app\\" and "xre" can be appended
    // directly.
    if (last != nullptr) last[1] = '\0';
}

std::string getXreDirectory() {
    const std::string choice = getEnvVar("KIVORO_USE_DEV_XRE");
    if (strcasecmp(choice.c_str(), "sdk") == 0) return xre::xreSdkFolder();
    if (strcasecmp(choice.c_str(), "runtime") == 0) return xre::xreRuntimeFolder();
    // The keywords are compared before the path check, so "sdk" always means the SDK folder. An
    // unset variable is empty, fails fileExists, and falls through.
    if (fileExists(choice)) return choice;
    char program[kPathBufferSize] = {};
    // If the call fails the buffer is emptied, and the result is the relative "xre".
    if (win::GetModuleFileNameA(nullptr, program, sizeof program) == 0) program[0] = '\0';
    getDirName(program);
    return std::string(program) + "xre";
}

std::string getDevDirectory() {
    return xre::devFolder();
}

std::string getDevLogDirectory() {
    return xre::devLogFolder();
}

std::string makeVersionLabel(const std::string& fileVersion, const std::string& internalName) {
    if (internalName.empty()) return fileVersion;
    return fileVersion + " (" + internalName + ")";
}

std::string getProgramVersionLabel() {
    // The version resource carries the file version; this platform's
    // resources have no internal name.
    char path[utl::kPathBufferSize] = {};
    if (utl::program_full_path(nullptr, path, sizeof path) == 0) return std::string();
    char* version = nullptr;
    if (utl::get_file_version(path, &version) == 0 || version == nullptr) return std::string();
    // The label copies the version text, so it is built before the buffer is freed.
    const std::string label = makeVersionLabel(version, "");
    std::free(version);
    return label;
}

std::string getBuildStamp() {
    return utl::build_stamp() != nullptr ? utl::build_stamp() : "";
}

}  // namespace kvbrowser
