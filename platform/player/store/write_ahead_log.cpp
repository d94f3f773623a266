#include "platform/player/store/write_ahead_log.h"

#include <cstring>

namespace kv::player {

namespace {

constexpr std::uint32_t kLogMagic = 0x377f0682;  // the low bit: big-endian sums
constexpr std::uint32_t kLogVersion = 3007000;
constexpr std::size_t kLogHeader = 32;
constexpr std::size_t kFrameHeader = 24;
constexpr std::size_t kIndexHeader = 48;  // each of the index's two copies
// After them: the frames checkpoints copied into the store's file, first.
constexpr std::size_t kCheckpointInfo = 2 * kIndexHeader;

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}
std::uint32_t littleEndian32(const unsigned char* p) {
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) |
           std::uint32_t(p[0]);
}
std::uint32_t hostOrder32(const unsigned char* p) {
    std::uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

bool isPageSize(std::uint32_t size) {
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

// SQLite's running checksum of the log: over 32-bit words, two at a time,
// in the byte order the log's magic says.
struct Sum {
    std::uint32_t s1 = 0, s2 = 0;
    bool operator==(const Sum& other) const { return s1 == other.s1 && s2 == other.s2; }
};
Sum addToSum(Sum sum, const unsigned char* data, std::size_t size, bool bigEndianWords) {
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint32_t a = bigEndianWords ? bigEndian32(data + i) : littleEndian32(data + i);
        const std::uint32_t b =
            bigEndianWords ? bigEndian32(data + i + 4) : littleEndian32(data + i + 4);
        sum.s1 += a + sum.s2;
        sum.s2 += b + sum.s1;
    }
    return sum;
}
Sum storedSum(const unsigned char* at) {
    return Sum{bigEndian32(at), bigEndian32(at + 4)};
}

// The frames of a log of one page size.
class Frames {
public:
    Frames(const unsigned char* bytes, std::size_t size, std::uint32_t pageSize)
        : bytes_(bytes), pageSize_(pageSize) {
        count_ = size < kLogHeader ? 0 : (size - kLogHeader) / (kFrameHeader + pageSize);
    }
    std::uint64_t count() const { return count_; }
    const unsigned char* header(std::uint64_t i) const {
        return bytes_ + kLogHeader + i * (kFrameHeader + pageSize_);
    }
    const unsigned char* page(std::uint64_t i) const { return header(i) + kFrameHeader; }
    std::uint32_t pageNumber(std::uint64_t i) const { return bigEndian32(header(i)); }
    bool endsCommit(std::uint64_t i) const { return bigEndian32(header(i) + 4) != 0; }
    bool hasSalts(std::uint64_t i, const std::string& salts) const {
        return std::memcmp(header(i) + 8, salts.data(), 8) == 0;
    }
    // The frame's checksum, running on from `before`.
    Sum sumOf(std::uint64_t i, Sum before, bool bigEndianWords) const {
        return addToSum(addToSum(before, header(i), 8, bigEndianWords), page(i), pageSize_,
                        bigEndianWords);
    }
    std::uint64_t bytesUpTo(std::uint64_t frames) const {
        return frames == 0 ? 0 : kLogHeader + frames * (kFrameHeader + pageSize_);
    }

private:
    const unsigned char* bytes_;
    std::uint32_t pageSize_;
    std::uint64_t count_ = 0;
};

// Frames from `from` on, with the log's salts, whole on their own (the
// checksum stored in the frame before runs on to theirs) and ending a
// commit.
std::uint64_t countLostCommits(const Frames& frames, std::uint64_t from, const std::string& salts,
                               Sum headerSum, bool bigEndianWords) {
    std::uint64_t lost = 0;
    for (std::uint64_t i = from; i < frames.count(); ++i) {
        if (!frames.endsCommit(i) || frames.pageNumber(i) == 0 || !frames.hasSalts(i, salts))
            continue;
        const Sum before = i == 0 ? headerSum : storedSum(frames.header(i - 1) + 16);
        if (frames.sumOf(i, before, bigEndianWords) == storedSum(frames.header(i) + 16)) ++lost;
    }
    return lost;
}

}  // namespace

std::uint32_t storeMarkOf(const unsigned char* page1) {
    return bigEndian32(page1 + kStoreMarkOffset);
}

WriteAheadLog readWriteAheadLog(const unsigned char* bytes, std::size_t size) {
    WriteAheadLog log;
    if (size < kLogHeader) return log;
    const std::uint32_t magic = bigEndian32(bytes);
    const bool bigEndianWords = (magic & 1) != 0;
    const std::uint32_t pageSize = bigEndian32(bytes + 8);
    const Sum headerSum = storedSum(bytes + 24);
    log.pageSize = pageSize;
    log.salts.assign(reinterpret_cast<const char*>(bytes) + 16, 8);
    log.headerSound = (magic & ~1u) == kLogMagic && bigEndian32(bytes + 4) == kLogVersion &&
                      isPageSize(pageSize) &&
                      addToSum(Sum{}, bytes, 24, bigEndianWords) == headerSum;
    if (!log.headerSound) {
        // SQLite takes nothing of it; its frames may still be whole. Their
        // salts are the first frame's, their page size the header's or any.
        if (size < kLogHeader + kFrameHeader) return log;
        const std::string salts(reinterpret_cast<const char*>(bytes) + kLogHeader + 8, 8);
        for (std::uint32_t candidate = 512; candidate <= 65536; candidate *= 2) {
            if (isPageSize(pageSize) && candidate != pageSize) continue;
            const Frames frames(bytes, size, candidate);
            const std::uint64_t lost =
                countLostCommits(frames, 0, salts, headerSum, bigEndianWords);
            if (lost > log.lostCommits) log.lostCommits = lost;
        }
        return log;
    }
    const Frames frames(bytes, size, pageSize);
    Sum running = headerSum;
    std::optional<std::uint32_t> markOfCommit;  // page 1 of the commit under way
    bool firstCommit = true;
    for (std::uint64_t i = 0; i < frames.count(); ++i) {
        if (frames.pageNumber(i) == 0 || !frames.hasSalts(i, log.salts)) break;
        const Sum sum = frames.sumOf(i, running, bigEndianWords);
        if (!(sum == storedSum(frames.header(i) + 16))) break;
        running = sum;
        if (frames.pageNumber(i) == 1 && pageSize > kStoreMarkOffset + 4)
            markOfCommit = storeMarkOf(frames.page(i));
        if (!frames.endsCommit(i)) continue;
        log.takenFrames = i + 1;
        if (markOfCommit) {
            if (firstCommit) log.firstMark = markOfCommit;
            log.lastMark = markOfCommit;
        }
        markOfCommit.reset();
        firstCommit = false;
    }
    log.takenBytes = frames.bytesUpTo(log.takenFrames);
    log.lostCommits =
        countLostCommits(frames, log.takenFrames, log.salts, headerSum, bigEndianWords);
    return log;
}

std::optional<WriteAheadIndex> readWriteAheadIndex(const unsigned char* bytes, std::size_t size) {
    if (size < 2 * kIndexHeader) return std::nullopt;
    // The second copy is written first: where both are sound it is the later.
    for (const unsigned char* header : {bytes + kIndexHeader, bytes}) {
        // In the machine's own byte order, as SQLite keeps it in memory.
        Sum sum;
        for (std::size_t i = 0; i < 40; i += 8) {
            sum.s1 += hostOrder32(header + i) + sum.s2;
            sum.s2 += hostOrder32(header + i + 4) + sum.s1;
        }
        const bool sound = hostOrder32(header) == kLogVersion && header[12] == 1 &&
                           sum.s1 == hostOrder32(header + 40) && sum.s2 == hostOrder32(header + 44);
        if (!sound) continue;
        WriteAheadIndex index;
        index.lastFrame = hostOrder32(header + 16);
        index.salts.assign(reinterpret_cast<const char*>(header) + 32, 8);
        if (size >= kCheckpointInfo + 4) index.checkpointed = hostOrder32(bytes + kCheckpointInfo);
        return index;
    }
    return std::nullopt;
}

}  // namespace kv::player
