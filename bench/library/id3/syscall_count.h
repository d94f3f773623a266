#pragma once
// System calls per file of a read loop, counted with strace: the benchmark
// runs itself under "strace -f -c" twice, reading N files and reading none,
// and the difference divided by N is the cost of one file (process start,
// library set-up and file making are in both runs and cancel out).
#include <optional>
#include <string>
#include <vector>

namespace id3bench {

// True when strace can be run here.
bool straceAvailable();

// Runs this program with the arguments and the extra "--count=N" argument,
// for N = files and N = 0, under strace; the calls per file, or none when
// strace failed or printed no total.
std::optional<double> syscallsPerFile(const std::vector<std::string>& arguments, int files);

}  // namespace id3bench
