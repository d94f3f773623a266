/*
 * Builds a throwaway home for one test. The constructor makes a unique folder with home, tmp and
 * run inside it and points HOME, the XDG variables, TMPDIR and the KV variables there through
 * setEnv, which records each variable's earlier state in saved_. The destructor puts those
 * variables back in reverse order and then deletes the whole tree. writeFile and readFile are
 * whole-file helpers, and logText and logCount use them to read the shared log under
 * commonAppData.
 */
#include "tests/support/temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kvtest {

namespace fs = std::filesystem;

TempHome::TempHome() {
    // mkdtemp overwrites the trailing six X characters in place, so the template has to be a
    // mutable string whose buffer is passed.
    std::string templ = (fs::temp_directory_path() / "kvtest-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    root_ = templ;
    fs::create_directories(root_ + "/home");
    fs::create_directories(root_ + "/tmp");
    fs::create_directories(root_ + "/run");
    // The run folder gives read, write and search access to the owner only.
    fs::permissions(root_ + "/run", fs::perms::owner_all, fs::perm_options::replace);
    setEnv("HOME", root_ + "/home");
    setEnv("XDG_DATA_HOME", root_ + "/home/.local/share");
    setEnv("XDG_CONFIG_HOME", root_ + "/home/.config");
    setEnv("XDG_STATE_HOME", root_ + "/home/.local/state");
    setEnv("XDG_CACHE_HOME", root_ + "/home/.cache");
    setEnv("XDG_RUNTIME_DIR", root_ + "/run");
    // Named mutexes and pipes: a namespace of this home's own.
    setEnv("KV_NAMESPACE_DIR", root_ + "/run");
    setEnv("TMPDIR", root_ + "/tmp");
    setEnv("KV_REGISTRY_FILE", registryFile());
}

TempHome::~TempHome() {
    // Going backwards restores the value each name held before its first setEnv. A name that was
    // absent is unset rather than set to an empty string.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second.first)
            setenv(it->first.c_str(), it->second.second.c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when the folder cannot be
    // removed.
    fs::remove_all(root_, ec);
}

void TempHome::setEnv(const char* name, const std::string& value) {
    const char* old = getenv(name);
    // Presence is stored apart from the value because a missing variable and an empty one must be
    // restored differently.
    saved_.push_back({name, {old != nullptr, old ? old : ""}});
    setenv(name, value.c_str(), 1);
}

bool writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    return static_cast<bool>(out);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string TempHome::logText() const {
    return readFile(commonAppData() + "/KivoroWorks/Kivoro.log");
}

int TempHome::logCount(const std::string& text) const {
    std::istringstream in(logText());
    std::string line;
    int count = 0;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos) ++count;
    return count;
}

}  // namespace kvtest
