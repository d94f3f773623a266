#pragma once
// A seam for tests: writes into one file fail part way, as on a disk that
// fails under that file (EIO), while other files are written normally.
// Production code never arms it.
//
// Threads: any. Tests arm before the code under test runs and clear after.
#include <cstddef>
#include <string>

namespace kv::player {

// From now on the file at `path` (its device and inode) takes `bytesFirst`
// more bytes through writeAll, in all; every write after them fails.
void failWritesInto(const std::string& path, std::size_t bytesFirst);
void clearWriteFaults();

// writeAll's question before it writes `size` bytes into `fd`: how many of
// them go in. Fewer than `size`: the rest fail with EIO.
std::size_t bytesTheDiskTakes(int fd, std::size_t size);

}  // namespace kv::player
