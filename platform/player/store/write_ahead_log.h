#pragma once
// What the store's write-ahead log ("<store>-wal") and its shared-memory
// index ("<store>-shm") hold, read from their bytes before SQLite touches
// them: SQLite takes a log's frames up to the last commit whose frames all
// carry the log's salts and a sound running checksum, and silently drops the
// rest, and it replays any log beside the store's file as the file's own.
//
// The log: a 32-byte header (magic, version, page size, checkpoint count,
// two salts, its checksum), then frames of a 24-byte header (page number,
// the store's size in pages for a commit's last frame, the salts, the
// running checksum) and a page each. The index: two copies of the header of
// what the last opening took of the log (its last frame, its salts), with a
// checksum each.
//
// Stateless; any bytes are read safely (a log cut, overwritten or another
// store's).
#include <cstdint>
#include <optional>
#include <string>

namespace kv::player {

struct WriteAheadLog {
    bool headerSound = false;  // its header's magic, version, page size and checksum
    std::uint32_t pageSize = 0;
    std::string salts;  // the header's 8 salt bytes as they are
    // The frames SQLite takes (to the last sound commit), and the log's bytes
    // up to them (0 when it takes none: the header is then no use either).
    std::uint64_t takenFrames = 0;
    std::uint64_t takenBytes = 0;
    // Frames after those with the log's salts that are whole on their own
    // (their checksum follows from the frame before) and end a commit:
    // commits the log held that SQLite cannot take.
    std::uint64_t lostCommits = 0;
    // The store's mark (library_store.h) in the page 1 of the first commit
    // taken, when that commit wrote page 1, and in the last commit taken
    // that wrote page 1.
    std::optional<std::uint32_t> firstMark;
    std::optional<std::uint32_t> lastMark;
};

// Reads a log of `size` bytes at `bytes`.
WriteAheadLog readWriteAheadLog(const unsigned char* bytes, std::size_t size);

// What the index says the last opening took of the log: its last frame and
// the log's salts, and how many of its frames a checkpoint copied into the
// store's file (after the two copies of the header). Nothing when the index
// is not whole (both copies of its header unsound, or never set up).
struct WriteAheadIndex {
    std::uint32_t lastFrame = 0;
    std::string salts;
    std::uint32_t checkpointed = 0;  // 0 also where the index ends before it
};
std::optional<WriteAheadIndex> readWriteAheadIndex(const unsigned char* bytes, std::size_t size);

// The store's mark: SQLite's user version field of its header (4 bytes at
// offset 60 of page 1, most significant first).
constexpr std::size_t kStoreMarkOffset = 60;
std::uint32_t storeMarkOf(const unsigned char* page1);

}  // namespace kv::player
