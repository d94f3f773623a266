/*
 * Reads one REG_SZ value as a new C string. The key is opened for reading, and the value's type
 * and size are first asked for without a buffer. The value is then read into a zeroed buffer one
 * byte larger than that size. KeyCloser releases the key on every return once the open has
 * succeeded.
 */
#include "utl/sys/registry_util.h"

#include <cstdlib>

#include "utl/log/syslog.h"

namespace utl {

namespace {

const char* const kFn = "RegistryUtil::GetRegString";

// Closes the key on every path out.
class KeyCloser {
public:
    explicit KeyCloser(win::HKEY key) : key_(key) {}
    ~KeyCloser() { win::RegCloseKey(key_); }
    KeyCloser(const KeyCloser&) = delete;
    KeyCloser& operator=(const KeyCloser&) = delete;

private:
    win::HKEY key_;
};

}  // namespace

char* RegistryUtil::GetRegString(win::HKEY root, const char* subkey, const char* valueName,
                                 int log) {
    if (subkey == nullptr || *subkey == '\0') return nullptr;
    win::HKEY key = nullptr;
    win::LONG rc = win::RegOpenKeyExA(root, subkey, 0, win::KEY_READ, &key);
    if (rc != static_cast<win::LONG>(win::ERROR_SUCCESS)) {
        if (log)
            syslog(kLogErr, "%s: RegOpenKeyEx(%s) failed (%d)", kFn, subkey, static_cast<int>(rc));
        return nullptr;
    }
    KeyCloser closer(key);
    // A null value name becomes the empty name, which the registry takes as the key's default
    // value.
    const char* name = valueName != nullptr ? valueName : "";

    win::DWORD type = win::REG_NONE;
    win::DWORD size = 0;
    rc = win::RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (rc != static_cast<win::LONG>(win::ERROR_SUCCESS)) {
        if (log)
            syslog(kLogErr, "%s: RegQueryValueEx(%s,%s) failed (%d)", kFn, subkey, name,
                   static_cast<int>(rc));
        return nullptr;
    }
    // Only string values with at least one byte go on; other types and empty data give nullptr
    // with no log line.
    if (type != win::REG_SZ || size < 1) return nullptr;

    // One byte more than stored, in case the stored text lacks its NUL.
    char* text = static_cast<char*>(std::calloc(static_cast<size_t>(size) + 1, 1));
    if (text == nullptr) {
        if (log) syslog(kLogErr, "%s: error allocating memory for registry value", kFn);
        return nullptr;
    }
    win::DWORD read = size;
    rc = win::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<unsigned char*>(text),
                               &read);
    if (rc != static_cast<win::LONG>(win::ERROR_SUCCESS) || type != win::REG_SZ) {
        if (log)
            syslog(kLogErr, "%s: RegQueryValueEx(%s,%s) failed (%d)", kFn, subkey, name,
                   static_cast<int>(rc));
        std::free(text);
        return nullptr;
    }
    // The NUL goes right after the bytes actually read and never past index size, so the text ends
    // inside the size + 1 bytes allocated.
    text[read < size ? read : size] = '\0';
    return text;
}

}  // namespace utl
