#pragma once
// An isolated home for one test: a fresh temporary folder with HOME, the
// XDG folders, TMPDIR and the registry stand-in's file pointed inside it.
// The previous values come back and the folder is removed when it goes.
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return root_; }
    // A path inside the temporary folder.
    std::string file(const std::string& relative) const { return root_ + "/" + relative; }
    // The all-users folder that the registry's "Common AppData" names.
    std::string commonAppData() const { return root_ + "/common"; }
    std::string registryFile() const { return root_ + "/registry.txt"; }
    // The shared log file in the all-users folder, and how many of its
    // lines hold text.
    std::string logText() const;
    int logCount(const std::string& text) const;

private:
    void setEnv(const char* name, const std::string& value);

    std::string root_;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

// Writes a whole file; returns false when it cannot.
bool writeFile(const std::string& path, const std::string& contents);
// Reads a whole file; empty when it cannot.
std::string readFile(const std::string& path);

}  // namespace kvtest
