// kv_reg: the registry stand-in from the command line.
//
//   kv_reg set <root>\<key>\<name> sz:<text>     store a string value
//   kv_reg set <root>\<key>\<name> dword:<n>     store a 32-bit number
//   kv_reg get <root>\<key>\<name>               print the value and a line break
//   kv_reg delete <root>\<key>\<name>            remove the value
//
// The file is the one every program uses (KV_REGISTRY_FILE, else the
// default; see platform/win/registry.h). Exit codes: 0 done, 1 no such value
// or the file could not be written, 2 usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/registry.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: kv_reg set <root>\\<key>\\<name> sz:<text>|dword:<number>\n"
                 "       kv_reg get <root>\\<key>\\<name>\n"
                 "       kv_reg delete <root>\\<key>\\<name>\n");
    return 2;
}

int get(win::HKEY root, const std::string& subkey, const std::string& name) {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExA(root, subkey.c_str(), 0, win::KEY_READ, &key) != 0) return 1;
    win::DWORD type = 0, size = 0;
    int rc = 1;
    if (win::RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) == 0) {
        std::vector<unsigned char> data(size + 1, 0);
        if (win::RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &size) == 0) {
            if (type == win::REG_DWORD && size == sizeof(win::DWORD)) {
                win::DWORD value = 0;
                std::memcpy(&value, data.data(), sizeof value);
                std::printf("%u\n", value);
            } else {
                std::printf("%s\n", reinterpret_cast<const char*>(data.data()));
            }
            rc = 0;
        }
    }
    win::RegCloseKey(key);
    return rc;
}

int set(win::HKEY root, const std::string& subkey, const std::string& name,
        const std::string& value) {
    if (value.compare(0, 3, "sz:") == 0)
        return win::registry_set_string(root, subkey, name, value.substr(3)) ? 0 : 1;
    if (value.compare(0, 6, "dword:") == 0) {
        const std::string number = value.substr(6);
        char* end = nullptr;
        unsigned long long parsed = std::strtoull(number.c_str(), &end, 0);
        if (number.empty() || *end != '\0' || number[0] == '-' || parsed > 0xFFFFFFFFull)
            return usage();
        return win::registry_set_dword(root, subkey, name, static_cast<win::DWORD>(parsed)) ? 0 : 1;
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    win::HKEY root = nullptr;
    std::string subkey, name;
    if (!win::registry_split_path(argv[2], &root, &subkey, &name)) return usage();
    if (command == "get" && argc == 3) return get(root, subkey, name);
    if (command == "delete" && argc == 3)
        return win::registry_delete_value(root, subkey, name) ? 0 : 1;
    if (command == "set" && argc == 4) return set(root, subkey, name, argv[3]);
    return usage();
}
