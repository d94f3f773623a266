#pragma once
// The syncs this process makes (fsync and fdatasync, from any library: the
// database's, the player's store and its media writes), counted by
// functions of the same names in the benchmark itself, which every library
// of the process calls before the C library's own.
//
// Threads: any; the count is atomic.
#include <cstdint>

namespace kvbench {

std::uint64_t syncsSoFar();

}  // namespace kvbench
