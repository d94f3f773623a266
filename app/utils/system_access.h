#pragma once
// The few Windows facilities the application shell reads directly: registry
// text values of the machine hive and the well-known folders (user and
// all-users application data). One place, so the shell has one seam to the
// platform stand-ins.
#include <string>

namespace kvapp {

// The text of HKLM\<subkey> value <name> ("" for the default value); empty
// when missing. Failures are logged by the registry reader.
std::string readMachineRegString(const std::string& subkey, const std::string& name);

// The user's application-data folder ($XDG_DATA_HOME, default ~/.local/share).
std::string userAppDataFolder();
// The all-users application-data folder (the registry's "Common AppData").
std::string commonAppDataFolder();

}  // namespace kvapp
