#pragma once
// Shared set-up of the database tests: an isolated home with the database
// file at its usual place, records written as tables, and a raw connection
// to look at the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "library/db/sqlite_db.h"
#include "tests/library/db/raw_sqlite.h"
#include "tests/support/temp_home.h"

namespace kvtest {

using Pairs = std::initializer_list<std::pair<const char*, const char*>>;

inline juce::StringPairArray record(Pairs pairs) {
    juce::StringPairArray out;
    for (const auto& [key, value] : pairs)
        out.set(juce::String::fromUTF8(key), juce::String::fromUTF8(value));
    return out;
}

inline std::string str(const juce::String& s) {
    return s.toStdString();
}

class TrackDbTest : public ::testing::Test {
protected:
    std::string dbPath() const { return home_.path() + "/data/KivoroWorks/CleanupDB"; }
    std::unique_ptr<SQLiteDB> openDb() {
        return std::make_unique<SQLiteDB>(juce::String(dbPath()));
    }
    RawSqlite& raw() {
        if (!raw_) {
            std::filesystem::create_directories(std::filesystem::path(dbPath()).parent_path());
            raw_ = std::make_unique<RawSqlite>(dbPath());
        }
        return *raw_;
    }

    TempHome home_;

private:
    std::unique_ptr<RawSqlite> raw_;
};

}  // namespace kvtest
