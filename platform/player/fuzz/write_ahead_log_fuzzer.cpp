// libFuzzer target for the reading of the store's write-ahead log and its
// index before SQLite replays them, whatever a damaged disk, a cut copy or
// another store left beside the store's file. The input: one byte (bit 0:
// an index follows; bit 1: the log's file is gone, its bytes are only read),
// the index's first 100 bytes when there is one (its header's two copies and
// the frames checkpoints copied), then the log. Each is read on its own,
// then put beside a sound store that is opened: the opening must open the
// store or say why, and a log it says it kept aside must be there; a crash,
// a hang or a sanitizer report is a finding.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/player/store/library_store.h"
#include "platform/player/store/write_ahead_log.h"

namespace {

namespace fs = std::filesystem;

const std::string& folder() {
    static const std::string made = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kv-player-log-fuzz-XXXXXX";
        if (mkdtemp(path.data()) == nullptr) std::abort();
        return path;
    }();
    return made;
}

std::string storePath() {
    return folder() + "/" + kv::player::kLibraryStoreName;
}

// A sound, empty store as a new opening makes it, once.
const std::string& soundStore() {
    static const std::string bytes = [] {
        std::string error;
        if (!kv::player::LibraryStore::open(folder(), nullptr, &error)) std::abort();
        std::ifstream in(storePath(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

void writeFile(const std::string& path, const std::uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool withIndex = (data[0] & 1) != 0;
    const bool logGone = (data[0] & 2) != 0;
    const size_t indexSize = withIndex ? std::min<size_t>(100, size - 1) : 0;
    const std::uint8_t* index = data + 1;
    const std::uint8_t* log = index + indexSize;
    const size_t logSize = size - 1 - indexSize;

    const kv::player::WriteAheadLog read = kv::player::readWriteAheadLog(log, logSize);
    if (read.takenBytes > logSize) fail("the log's sound part is longer than the log");
    if ((read.takenFrames == 0) != (read.takenBytes == 0)) fail("frames and bytes disagree");
    if (read.takenFrames > 0 && !read.headerSound) fail("frames taken of an unsound log");
    if (read.lastMark.has_value() && read.takenFrames == 0) fail("a mark without a commit");
    kv::player::readWriteAheadIndex(index, indexSize);

    const std::string& store = soundStore();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder(), ec)) fs::remove_all(entry.path(), ec);
    writeFile(storePath(), reinterpret_cast<const std::uint8_t*>(store.data()), store.size());
    if (!logGone) writeFile(storePath() + "-wal", log, logSize);
    if (withIndex) writeFile(storePath() + "-shm", index, indexSize);
    kv::player::StoreOpenReport report;
    std::string error;
    const auto opened = kv::player::LibraryStore::open(folder(), &report, &error);
    if (!opened && error.empty()) fail("the store neither opened nor said why");
    if (!report.logKeptAs.empty() && !fs::exists(report.logKeptAs))
        fail("a log said to be kept aside is not there");
    if (logGone && !report.logKeptAs.empty()) fail("a log that is gone said to be kept aside");
    if (opened) opened->trackCount();
    return 0;
}
