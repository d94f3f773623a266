#pragma once
// Where the browser runtime's Windows names land on this platform. This is
// the one place that maps them:
//
// Libraries: a Windows library "name.dll" is the shared object "libname.so"
// ("xpcom.dll" -> "libxpcom.so", "xul.dll" -> "libxul.so",
// "Vek.dll" -> "libVek.so"). Component libraries sit in the folder
// "components" of the runtime folder or of the program's folder.
//
// Fixed development folders, below the user's data folder
// ($XDG_DATA_HOME, by default ~/.local/share):
//   "c:\\kivoro"                      -> <data>/kivoro
//   "c:\\kivoro\\logs"                -> <data>/kivoro/logs
//   "c:\\XulRunner\\xre"              -> <data>/XulRunner/xre
//   "c:\\XulRunner\\xulrunner-sdk\\bin" -> <data>/XulRunner/xulrunner-sdk/bin
// Paths use "/" as separator.
#include <string>

namespace xre {

// "xpcom.dll" -> "libxpcom.so"; a name without ".dll" is returned unchanged.
std::string nativeLibraryName(const std::string& windowsName);

// The folder of component libraries below a runtime or program folder.
constexpr const char* kComponentsFolder = "components";

// The user's data folder: $XDG_DATA_HOME, else $HOME/.local/share.
std::string userDataFolder();
std::string devFolder();         // "c:\\kivoro"
std::string devLogFolder();      // "c:\\kivoro\\logs"
std::string xreRuntimeFolder();  // "c:\\XulRunner\\xre"
std::string xreSdkFolder();      // "c:\\XulRunner\\xulrunner-sdk\\bin"

}  // namespace xre
