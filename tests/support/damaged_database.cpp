#include "tests/support/damaged_database.h"

#include <filesystem>
#include <fstream>

namespace kvtest {

bool damageSqliteTables(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char header[100] = {};
    if (ec || !file.read(reinterpret_cast<char*>(header), sizeof header)) return false;
    if (std::string(reinterpret_cast<char*>(header), 15) != "SQLite format 3") return false;
    unsigned pageSize = (unsigned(header[16]) << 8) | header[17];
    if (pageSize == 1) pageSize = 65536;
    if (size <= pageSize) return false;
    file.seekp(pageSize);
    const std::string garbage(size - pageSize, '\x5A');
    return static_cast<bool>(
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size())));
}

}  // namespace kvtest
