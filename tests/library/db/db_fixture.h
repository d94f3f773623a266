#pragma once
// Shared set-up of the database tests: an isolated home with the database
// file at its usual place, records written as tables, and a raw connection
// to look at the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "library/db/sqlite_db.h"
#include "platform/win/registry.h"
#include "tests/library/db/raw_sqlite.h"
#include "tests/support/temp_home.h"
#include "utl/log/syslog.h"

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
    ~TrackDbTest() override {
        if (logCaptured_) utl::closelog();
    }

    // From here on every priority goes to this test's own log file.
    void captureLog() {
        logCaptured_ = true;
        utl::closelog();
        utl::setlogmask(0xFF);
        win::registry_set_string(
            win::HKEY_LOCAL_MACHINE,
            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
            "Common AppData", home_.commonAppData());
    }
    // The log's lines at priority that hold text.
    int logLines(int priority, const std::string& text) const {
        const std::string all = readFile(home_.commonAppData() + "/KivoroWorks/Kivoro.log");
        const std::string mark = "<" + std::to_string(priority) + "> ";
        int found = 0;
        for (size_t start = 0, end; start < all.size(); start = end + 1) {
            end = std::min(all.find('\n', start), all.size());
            const std::string line = all.substr(start, end - start);
            if (line.find(mark) != std::string::npos && line.find(text) != std::string::npos)
                ++found;
        }
        return found;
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
    bool logCaptured_ = false;
};

}  // namespace kvtest
