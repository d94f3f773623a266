#pragma once
// Reads string values from the registry (platform/win/registry.h).
#include "platform/win/registry.h"

namespace utl {

class RegistryUtil {
public:
    // A new NUL-terminated copy of a string value (released with free), or
    // nullptr when the subkey is empty, the key or value is missing, or the
    // value is not a non-empty string. Failures are logged at priority 3 only
    // when log is 1: the log writer itself reads with log 0.
    static char* GetRegString(win::HKEY root, const char* subkey, const char* valueName, int log);
};

}  // namespace utl
