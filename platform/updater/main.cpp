// Stand-in for the maker's updater program (see README.md).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// readlink does not add a terminating NUL, so the returned length bounds the string; any failure
// falls back to the working directory.
std::string programDir() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    auto slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::map<std::string, std::string> readConfig(const char* argv0) {
    std::string path;
    // KV_UPDATER_CONFIG, when set and not empty, overrides the default location next to the
    // program.
    if (const char* env = std::getenv("KV_UPDATER_CONFIG"); env && *env) {
        path = env;
    } else {
        // A link in a test's install folder names the folder the test set up.
        std::string self = argv0 ? argv0 : "";
        auto slash = self.rfind('/');
        path = (slash == std::string::npos ? programDir() : self.substr(0, slash)) +
               "/updater.conf";
    }
    std::map<std::string, std::string> cfg;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        // Lines without '=' and lines starting with '#' are skipped; a key that appears again
        // replaces the earlier value.
        if (eq == std::string::npos || line[0] == '#') continue;
        cfg[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return cfg;
}

int intValue(const std::map<std::string, std::string>& cfg, const char* key, int def) {
    auto it = cfg.find(key);
    // A value that is not a number gives 0 through atoi.
    return it == cfg.end() ? def : std::atoi(it->second.c_str());
}

// Appends one line per run with the arguments separated by tabs, before argument checks, so bad
// invocations are logged too.
void record(const std::map<std::string, std::string>& cfg, int argc, char** argv) {
    auto it = cfg.find("record");
    if (it == cfg.end() || it->second.empty()) return;
    std::ofstream out(it->second, std::ios::app);
    for (int i = 1; i < argc; ++i) out << (i > 1 ? "\t" : "") << argv[i];
    out << "\n";
}

// Accepts exactly two lowercase ASCII letters, such as "de".
bool isLanguage(const char* s) {
    return std::strlen(s) == 2 && s[0] >= 'a' && s[0] <= 'z' && s[1] >= 'a' && s[1] <= 'z';
}

int usage() {
    std::fprintf(stderr,
                 "usage: updater -checkforupdates | -mode silent | -language <ll>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const auto cfg = readConfig(argv[0]);
    record(cfg, argc, argv);
    // Exit codes and the delay come from the config; each absent key means 0, which is also the
    // default exit code.
    if (argc == 2 && std::strcmp(argv[1], "-checkforupdates") == 0) {
        const int delay = intValue(cfg, "check_delay_ms", 0);
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return intValue(cfg, "check_exit", 0);
    }
    if (argc == 3 && std::strcmp(argv[1], "-mode") == 0 && std::strcmp(argv[2], "silent") == 0)
        return intValue(cfg, "silent_exit", 0);
    if (argc == 3 && std::strcmp(argv[1], "-language") == 0)
        return isLanguage(argv[2]) ? 0 : usage();
    return usage();
}
