/*
 * Corrupts an SQLite file in place by overwriting pages with a fixed filler byte, keeping the
 * file's size. It damages either every page after the first, or the root page of one table, whose
 * page number and page size SQLite itself reports.
 */
#include "tests/support/damaged_database.h"

#include <sqlite3.h>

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
    // The page size is stored big-endian at offset 16, and the value 1 stands for 65536, which two
    // bytes cannot hold.
    unsigned pageSize = (unsigned(header[16]) << 8) | header[17];
    if (pageSize == 1) pageSize = 65536;
    // A file of one page has nothing after that page to damage.
    if (size <= pageSize) return false;
    file.seekp(pageSize);
    const std::string garbage(size - pageSize, '\x5A');
    return static_cast<bool>(
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size())));
}

bool damageSqliteTable(const std::string& path, const std::string& table) {
    sqlite3* db = nullptr;
    long root = 0, pageSize = 0;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        const char* sql =
            "select rootpage, (select page_size from pragma_page_size) from sqlite_master "
            "where type = 'table' and name = ?";
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            root = sqlite3_column_int64(statement, 0);
            pageSize = sqlite3_column_int64(statement, 1);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    // Root page 1 holds the schema and 0 means the query found no such table, so neither is
    // touched.
    if (root <= 1 || pageSize <= 0) return false;
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // Pages are numbered from 1, so root page 3 of a file with 4096-byte pages starts at byte
    // 8192.
    file.seekp((root - 1) * pageSize);
    const std::string garbage(static_cast<size_t>(pageSize), '\x5A');
    return static_cast<bool>(
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size())));
}

}  // namespace kvtest
