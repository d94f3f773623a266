/*
 * Keeps registry values in a line-oriented text file and serves them through handle-based open,
 * query and close calls plus whole-file writers. Each open or query parses the whole file afresh
 * through parse_line, then adds defaults for values the file leaves unset, so no parsed state is
 * kept between calls. An opened key is a heap RegistryKey holding its canonical path, counted in
 * g_open_keys until RegCloseKey frees it; the four roots are static and never freed. Writers go
 * through update_value, which rebuilds every line under a process-wide mutex into a temporary file
 * and renames it over the original.
 */
#include "platform/win/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/win/fault_injection.h"
#include "platform/win/known_folders.h"

namespace win {

// Trivially destructible, so that the predefined roots outlive every static
// destructor that may still read the registry.
struct RegistryKey {
    const char* path;  // canonical root name, then "\" and the key path
    bool predefined;   // a root: never freed
};

namespace {

RegistryKey g_classes_root{"HKEY_CLASSES_ROOT", true};
RegistryKey g_current_user{"HKEY_CURRENT_USER", true};
RegistryKey g_local_machine{"HKEY_LOCAL_MACHINE", true};
RegistryKey g_users{"HKEY_USERS", true};

// Raised by each successful RegOpenKeyExA and lowered by each RegCloseKey of a non-root key, so a
// nonzero count at the end of a test means handles remain open.
std::atomic<std::size_t> g_open_keys{0};

// One parsed value line; key and name keep the case they had in the file and are only ever
// compared with equal_nocase.
struct Entry {
    std::string key;   // canonical, without the value name
    std::string name;  // the value name
    DWORD type = REG_NONE;
    // A dword's four bytes are in native byte order, as copied from a DWORD by parse_line and
    // registry_set_dword.
    std::string data;  // a string's text, or a dword's four bytes
};

// ASCII case-insensitive equality; strings of different length never match, and bytes are cast to
// unsigned char so high bytes are valid input to tolower.
bool equal_nocase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Drops leading, trailing and doubled backslashes.
std::string tidy_path(const std::string& path) {
    std::string out;
    for (char c : path) {
        // Skipping a backslash when out is empty or already ends in one removes leading and
        // doubled separators; "\a\\b\" becomes "a\b" once the trailing one is popped below.
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

// Maps a short or long root name, in any case, to its long form; anything else gives an empty
// string, which every caller treats as rejection.
std::string canonical_root(const std::string& name) {
    static const char* const kNames[][2] = {{"HKLM", "HKEY_LOCAL_MACHINE"},
                                            {"HKCU", "HKEY_CURRENT_USER"},
                                            {"HKCR", "HKEY_CLASSES_ROOT"},
                                            {"HKU", "HKEY_USERS"}};
    for (const auto& pair : kNames)
        if (equal_nocase(name, pair[0]) || equal_nocase(name, pair[1])) return pair[1];
    return {};
}

std::string trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Returns false for blank, comment or malformed lines, and entry may then be partly filled.
// Example: "HKLM\Software\A\Path=sz:/opt/x" gives key "HKEY_LOCAL_MACHINE\Software\A", name "Path"
// and data "/opt/x".
bool parse_line(const std::string& raw, Entry* entry) {
    std::string line = raw;
    // Dropping one trailing carriage return lets files with CRLF line endings parse like LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string stripped = trim(line);
    if (stripped.empty() || stripped[0] == '#' || stripped[0] == ';') return false;
    // The first '=' ends the path, so a value name cannot contain '=', while string data may.
    size_t equals = line.find('=');
    if (equals == std::string::npos) return false;
    std::string full = trim(line.substr(0, equals));
    std::string value = line.substr(equals + 1);
    size_t first = 0;
    while (first < value.size() && std::isspace(static_cast<unsigned char>(value[first]))) ++first;
    // Only leading spaces of the value are removed; sz data is the rest of the line, trailing
    // spaces included.
    value.erase(0, first);

    size_t last_slash = full.rfind('\\');
    size_t root_end = full.find('\\');
    if (last_slash == std::string::npos) return false;
    std::string root = canonical_root(full.substr(0, root_end));
    if (root.empty()) return false;
    entry->name = full.substr(last_slash + 1);
    // The substring from root_end keeps the separating backslash and tidy_path collapses the
    // doubled one; with no key part, as in "HKLM\Path", root_end equals last_slash and the key is
    // just the root.
    std::string key_path =
        root_end < last_slash ? full.substr(root_end, last_slash - root_end) : "";
    entry->key = tidy_path(root + "\\" + key_path);

    size_t colon = value.find(':');
    if (colon == std::string::npos) return false;
    std::string type = value.substr(0, colon);
    std::string data = value.substr(colon + 1);
    if (equal_nocase(type, "sz")) {
        entry->type = REG_SZ;
        entry->data = data;
        return true;
    }
    if (equal_nocase(type, "dword")) {
        std::string number = trim(data);
        if (number.empty()) return false;
        errno = 0;
        char* end = nullptr;
        // Base 0 accepts decimal, 0x-hexadecimal and, with a leading 0, octal, so "dword:0x2A" and
        // "dword:42" both give 42 while "dword:010" gives 8.
        unsigned long long parsed = std::strtoull(number.c_str(), &end, 0);
        // strtoull would wrap a leading minus into a large value, hence the explicit check;
        // trailing characters or values above 32 bits also reject the line.
        if (errno != 0 || *end != '\0' || parsed > 0xFFFFFFFFull || number[0] == '-') return false;
        DWORD word = static_cast<DWORD>(parsed);
        entry->type = REG_DWORD;
        entry->data.assign(reinterpret_cast<const char*>(&word), sizeof word);
        return true;
    }
    return false;
}

// Values that every fresh system has, used while the file does not set them.
std::vector<Entry> default_entries() {
    // An empty result from default_common_app_data adds no default.
    std::vector<Entry> defaults;
    const std::string common = default_common_app_data();
    if (!common.empty())
        defaults.push_back({tidy_path(std::string("HKEY_LOCAL_MACHINE\\") + kShellFoldersKey),
                            kCommonAppDataValue, REG_SZ, common});
    return defaults;
}

std::vector<Entry> read_entries(bool* file_found) {
    std::vector<Entry> entries;
    // A missing or unreadable file reads as no lines, leaving only the defaults; file_found
    // reports whether it opened.
    std::ifstream in(registry_file_path(), std::ios::binary);
    *file_found = static_cast<bool>(in);
    std::string line;
    while (std::getline(in, line)) {
        Entry entry;
        if (parse_line(line, &entry)) entries.push_back(std::move(entry));
    }
    // A default is appended only when no parsed line has the same key and name, so a file entry
    // always takes precedence over it.
    for (Entry& fallback : default_entries()) {
        bool set = false;
        for (const auto& entry : entries)
            if (equal_nocase(entry.key, fallback.key) && equal_nocase(entry.name, fallback.name))
                set = true;
        if (!set) entries.push_back(std::move(fallback));
    }
    return entries;
}

// A key exists when some entry's key equals it or continues it with a backslash:
// "HKEY_CURRENT_USER\Soft" does not match "HKEY_CURRENT_USER\Software\A", whose next character is
// 'w'.
bool key_exists(const std::vector<Entry>& entries, const std::string& key) {
    for (const auto& entry : entries) {
        if (entry.key.size() < key.size()) continue;
        if (!equal_nocase(entry.key.substr(0, key.size()), key)) continue;
        if (entry.key.size() == key.size() || entry.key[key.size()] == '\\') return true;
    }
    return false;
}

// Inverse of parse_line for the two types; any type other than REG_DWORD is written as a string.
std::string format_line(const Entry& entry) {
    std::string line = entry.key + "\\" + entry.name + "=";
    if (entry.type == REG_DWORD) {
        DWORD word = 0;
        // Expects at least four bytes of data, as every REG_DWORD entry built in this file has.
        std::memcpy(&word, entry.data.data(), sizeof word);
        return line + "dword:" + std::to_string(word);
    }
    return line + "sz:" + entry.data;
}

std::mutex& writer_mutex() {
    // Allocated once and never destroyed, so writers stay usable from static destructors; the
    // function-local static makes its creation thread-safe.
    static std::mutex* instance = new std::mutex;
    return *instance;
}

// Rewrites the file with one value changed (value null: removed).
bool update_value(HKEY root, const std::string& subkey, const std::string& name,
                  const Entry* value) {
    // A backslash or '=' in a name would make the written line parse back with a different name,
    // so such names are refused, as is a null root.
    if (root == nullptr || name.find('\\') != std::string::npos ||
        name.find('=') != std::string::npos)
        return false;
    // A newline in string data would split the value across lines.
    if (value != nullptr && value->data.find('\n') != std::string::npos) return false;
    std::lock_guard<std::mutex> lock(writer_mutex());
    // The same canonical form parse_line produces, so matching lines are found whatever spelling
    // of the root or separators the file uses.
    std::string key = tidy_path(std::string(root->path) + "\\" + subkey);
    std::string path = registry_file_path();

    std::vector<std::string> lines;
    {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
    }
    std::ostringstream out;
    bool written = false;
    // Lines that do not match are copied as read, comments and unparseable lines included; the
    // first match becomes the new value and later duplicates are dropped, so after a set the key
    // and name appear once and after a delete not at all.
    for (const auto& line : lines) {
        Entry entry;
        if (parse_line(line, &entry) && equal_nocase(entry.key, key) &&
            equal_nocase(entry.name, name)) {
            if (value != nullptr && !written) out << format_line(*value) << "\n";
            written = true;
            continue;
        }
        out << line << "\n";
    }
    // No existing line matched, so the new value goes at the end.
    if (value != nullptr && !written) out << format_line(*value) << "\n";

    // Make the folder on first use (the default location lives in ~/.config).
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        std::string folder = path.substr(0, slash);
        // Creates each ancestor folder in turn; mkdir's result is not checked, so folders that
        // already exist do no harm, and one that cannot be made shows up as a failed write of the
        // temporary file.
        for (size_t i = 1; i <= folder.size(); ++i)
            if (i == folder.size() || folder[i] == '/') mkdir(folder.substr(0, i).c_str(), 0755);
    }
    // The process id keeps temporary names of different processes apart; threads within one
    // process are already serialised by the mutex.
    std::string temp = path + ".tmp." + std::to_string(getpid());
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file << out.str();
        // An unopened or failing stream fails the flush, so the temporary file is removed and the
        // original left unchanged.
        if (!file.flush()) {
            std::remove(temp.c_str());
            return false;
        }
    }
    // rename replaces the file in one step, so readers see either the old contents or the new.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

RegistryKey* const HKEY_CLASSES_ROOT = &g_classes_root;
RegistryKey* const HKEY_CURRENT_USER = &g_current_user;
RegistryKey* const HKEY_LOCAL_MACHINE = &g_local_machine;
RegistryKey* const HKEY_USERS = &g_users;

// Precedence: KV_REGISTRY_FILE when set and non-empty, then XDG_CONFIG_HOME only if it is an
// absolute path, then HOME; a missing HOME yields a path under "/.config".
std::string registry_file_path() {
    const char* override_path = std::getenv("KV_REGISTRY_FILE");
    if (override_path != nullptr && *override_path != '\0') return override_path;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && *config == '/') return std::string(config) + "/kivoro/registry.txt";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/kivoro/registry.txt";
}

LONG RegOpenKeyExA(HKEY root, const char* subkey, DWORD, DWORD, HKEY* result) {
    if (result == nullptr || root == nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    // *result is already cleared, so an injected fault or a missing key leaves it null.
    if (DWORD injected = fault::take(fault::Call::RegOpenKey)) return static_cast<LONG>(injected);
    std::string key = tidy_path(std::string(root->path) + "\\" + (subkey != nullptr ? subkey : ""));
    bool found_file = false;
    std::vector<Entry> entries = read_entries(&found_file);
    if (!key_exists(entries, key)) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    // The handle owns a malloc'd copy of the canonical path, released with free by RegCloseKey;
    // values are looked up again at each query.
    char* path = strdup(key.c_str());
    if (path == nullptr) return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
    *result = new RegistryKey{path, false};
    ++g_open_keys;
    return static_cast<LONG>(ERROR_SUCCESS);
}

// Works on any handle, root or opened, by matching its path; a null valueName looks for the value
// with an empty name.
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD*, DWORD* type, unsigned char* data,
                      DWORD* size) {
    if (key == nullptr) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    if (data != nullptr && size == nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    if (DWORD injected = fault::take(fault::Call::RegQueryValue))
        return static_cast<LONG>(injected);
    std::string name = valueName != nullptr ? valueName : "";
    bool found_file = false;
    std::vector<Entry> entries = read_entries(&found_file);
    const Entry* found = nullptr;
    // No break: the last matching entry wins, and because defaults follow the parsed lines, a
    // value set in the file hides its default.
    for (const auto& entry : entries)
        if (equal_nocase(entry.key, key->path) && equal_nocase(entry.name, name)) found = &entry;
    if (found == nullptr) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);

    std::string bytes = found->data;
    // The size counts a string's terminating NUL: "sz:/opt/x" needs 7 bytes, so a 4-byte buffer
    // gets ERROR_MORE_DATA with *size set to 7 and nothing copied.
    if (found->type == REG_SZ) bytes.push_back('\0');
    DWORD needed = static_cast<DWORD>(bytes.size());
    if (type != nullptr) *type = found->type;
    if (data == nullptr) {
        if (size != nullptr) *size = needed;
        return static_cast<LONG>(ERROR_SUCCESS);
    }
    if (*size < needed) {
        *size = needed;
        return static_cast<LONG>(ERROR_MORE_DATA);
    }
    std::memcpy(data, bytes.data(), needed);
    *size = needed;
    return static_cast<LONG>(ERROR_SUCCESS);
}

// Only handles from RegOpenKeyExA may be passed; roots are recognised by their predefined flag and
// closing them succeeds without effect.
LONG RegCloseKey(HKEY key) {
    if (key == nullptr) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    if (key->predefined) return static_cast<LONG>(ERROR_SUCCESS);
    std::free(const_cast<char*>(key->path));
    delete key;
    --g_open_keys;
    return static_cast<LONG>(ERROR_SUCCESS);
}

bool registry_set_string(HKEY root, const std::string& subkey, const std::string& valueName,
                         const std::string& value) {
    if (root == nullptr) return false;
    // The entry's key is the same canonical path update_value computes, so the written line parses
    // back under the key it is matched against.
    Entry entry{tidy_path(std::string(root->path) + "\\" + subkey), valueName, REG_SZ, value};
    return update_value(root, subkey, valueName, &entry);
}

bool registry_set_dword(HKEY root, const std::string& subkey, const std::string& valueName,
                        DWORD value) {
    if (root == nullptr) return false;
    Entry entry{tidy_path(std::string(root->path) + "\\" + subkey), valueName, REG_DWORD,
                std::string(reinterpret_cast<const char*>(&value), sizeof value)};
    return update_value(root, subkey, valueName, &entry);
}

bool registry_delete_value(HKEY root, const std::string& subkey, const std::string& valueName) {
    return update_value(root, subkey, valueName, nullptr);
}

std::size_t registry_open_key_count() {
    return g_open_keys.load();
}

// Example: "HKCU\Software\A\Count" gives the current-user root, subkey "Software\A" and name
// "Count"; "HKCU\Count" gives an empty subkey.
bool registry_split_path(const std::string& fullPath, HKEY* root, std::string* subkey,
                         std::string* valueName) {
    const size_t root_end = fullPath.find('\\');
    const size_t last = fullPath.rfind('\\');
    if (root_end == std::string::npos || root == nullptr || subkey == nullptr ||
        valueName == nullptr)
        return false;
    const std::string name = canonical_root(fullPath.substr(0, root_end));
    RegistryKey* const roots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE,
                                  HKEY_USERS};
    *root = nullptr;
    for (RegistryKey* candidate : roots)
        if (name == candidate->path) *root = candidate;
    if (*root == nullptr) return false;
    *subkey = root_end < last ? tidy_path(fullPath.substr(root_end, last - root_end)) : "";
    *valueName = fullPath.substr(last + 1);
    return true;
}

}  // namespace win
