#pragma once
// A second, plain SQLite connection for the tests: builds fixture files in
// SQL and looks at what SQLiteDB wrote, without going through it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

class RawSqlite {
public:
    explicit RawSqlite(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
        sqlite3_busy_timeout(db_, 10000);
    }
    ~RawSqlite() { sqlite3_close_v2(db_); }
    RawSqlite(const RawSqlite&) = delete;
    RawSqlite& operator=(const RawSqlite&) = delete;

    // Runs one or more statements; returns SQLite's code.
    int exec(const std::string& sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
        if (error != nullptr) {
            lastError_ = error;
            sqlite3_free(error);
        }
        return rc;
    }
    void mustExec(const std::string& sql) {
        ASSERT_EQ(exec(sql), SQLITE_OK) << sql << ": " << lastError_;
    }

    // The first column of every row, as text ("NULL" for NULL).
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return out;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            out.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
        }
        sqlite3_finalize(stmt);
        return out;
    }
    // The first value of the first row ("" when there is none).
    std::string value(const std::string& sql) {
        auto values = column(sql);
        return values.empty() ? std::string() : values.front();
    }
    std::int64_t count(const std::string& sql) { return std::stoll(value(sql)); }
    // The type SQLite stored the first value with ("integer", "text", "null", ...).
    std::string typeOf(const std::string& expression, const std::string& rest) {
        return value("select typeof(" + expression + ") " + rest);
    }
    // Column names of a table, in order.
    std::vector<std::string> columns(const std::string& table) {
        return column("select name from pragma_table_info('" + table + "') order by cid");
    }

    sqlite3* get() const { return db_; }
    const std::string& lastError() const { return lastError_; }

private:
    sqlite3* db_ = nullptr;
    std::string lastError_;
};

// `text` as an SQL string literal.
inline std::string sqlText(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

}  // namespace kvtest
