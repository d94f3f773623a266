/*
 * Measures system calls per file by running this same executable under strace twice, once with a
 * file count and once with zero, and subtracting the totals. countCalls builds and runs each
 * traced command, and totalCalls parses the summary that strace writes.
 */
#include "bench/library/id3/syscall_count.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace id3bench {

namespace {

std::string selfPath() {
    char path[4096];
    // readlink does not add a terminator, so one byte is held back for the NUL.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    path[length] = '\0';
    return path;
}

// The "calls" column of strace's total line.
std::optional<long> totalCalls(const std::string& summaryPath) {
    std::ifstream in(summaryPath);
    std::string line;
    std::optional<long> total;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> columns;
        for (std::string word; words >> word;) columns.push_back(word);
        // The last line ending in "total" wins, and its fourth word is taken as the count. If no
        // such line exists, the result is empty.
        if (columns.size() >= 5 && columns.back() == "total") total = std::atol(columns[3].c_str());
    }
    return total;
}

std::optional<long> countCalls(const std::vector<std::string>& arguments, int files) {
    char summary[] = "/tmp/kv-id3-strace-XXXXXX";
    const int handle = mkstemp(summary);
    if (handle < 0) return std::nullopt;
    // Only the unique name is needed, because strace reopens the file by path.
    close(handle);
    std::string command = "strace -f -c -o '" + std::string(summary) + "' '" + selfPath() + "'";
    for (const auto& argument : arguments) command += " '" + argument + "'";
    command += " --count=" + std::to_string(files) + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // A nonzero status, including the child's own mismatch codes, gives no count. The temp file is
    // removed either way.
    const std::optional<long> calls = status == 0 ? totalCalls(summary) : std::nullopt;
    std::remove(summary);
    return calls;
}

}  // namespace

bool straceAvailable() {
    return std::system("strace -V >/dev/null 2>&1") == 0;
}

std::optional<double> syscallsPerFile(const std::vector<std::string>& arguments, int files) {
    if (files <= 0) return std::nullopt;
    const std::optional<long> withFiles = countCalls(arguments, files);
    const std::optional<long> without = countCalls(arguments, 0);
    if (!withFiles || !without) return std::nullopt;
    // For example, 5200 calls for 200 files and 1200 for none give (5200 - 1200) / 200 = 20.0.
    return double(*withFiles - *without) / files;
}

}  // namespace id3bench
