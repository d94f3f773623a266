// libFuzzer target for the replay of the stand-in player's media write
// journal: every input is a journal file and the media file it names, as a
// killed player and another program may have left them, replayed as the
// next opening replays them. A crash, a hang or a sanitizer report is a
// finding, and so is a replay that
// - changes a file it does not hold a whole entry for, or one that is not
//   the journalled file;
// - writes anything but the entry's old bytes, over its region;
// - puts the old bytes back over a region that was not a mix of the old and
//   the new bytes, or leaves a write cut once (new bytes, then old) as it is;
// - leaves a journal behind, or a changed file as it is, without a word.
//
// Input: one byte of flags, the journal's length (two bytes, little-endian),
// the journal, then the media file. Flags: 1 seals the journal (its last
// eight bytes become the sum of what precedes them, so that mutated entries
// still parse); 2 keeps the entry's device and inode (otherwise the media
// file's); 4 keeps its file size (otherwise the media file's); 8 moves the
// media file into a folder beside it before the replay, as a folder renamed
// (the replay looks for it by its device and inode). The entry's path
// always names the media file's first place.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/player/media_write_journal.h"

namespace {

using kv::player::MediaJournalEntry;

const std::string& folder() {
    static const std::string made = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string path =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/kv-player-journal-replay-XXXXXX";
        if (mkdtemp(path.data()) == nullptr) std::abort();
        return path;
    }();
    return made;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void seal(std::string* journal) {
    if (journal->size() < 8) return;
    const std::size_t body = journal->size() - 8;
    const std::uint64_t sum = kv::player::mediaJournalHash(journal->data(), body);
    for (int i = 0; i < 8; ++i)
        (*journal)[body + static_cast<std::size_t>(i)] = static_cast<char>(sum >> (8 * i));
}

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "media journal replay: %s\n", what);
    std::abort();
}

// Whether `region` is the entry's new bytes up to some point and its old
// bytes after it, neither wholly: a write cut once.
bool cutOnce(const MediaJournalEntry& entry, const std::string& region) {
    std::size_t at = 0;
    while (at < region.size() && region[at] == entry.newBytes[at]) ++at;
    return region.compare(at, std::string::npos, entry.oldBytes, at, std::string::npos) == 0 &&
           region != entry.oldBytes && region != entry.newBytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const unsigned flags = data[0];
    const std::size_t journalSize = std::min<std::size_t>(size - 3, data[1] | (data[2] << 8));
    std::string journal(reinterpret_cast<const char*>(data) + 3, journalSize);
    const std::string media(reinterpret_cast<const char*>(data) + 3 + journalSize,
                            size - 3 - journalSize);

    const std::string mediaPath = folder() + "/song.mp3";
    const std::string journalPath = folder() + "/" + kv::player::kMediaJournalPrefix + "fuzz01";
    writeFile(mediaPath, media);
    struct stat file {};
    if (::stat(mediaPath.c_str(), &file) != 0) std::abort();

    if (flags & 1) seal(&journal);
    MediaJournalEntry entry;
    bool whole = kv::player::parseMediaJournalEntry(journal, &entry);
    if (whole) {
        entry.path = mediaPath;
        if (!(flags & 2)) {
            entry.device = static_cast<std::uint64_t>(file.st_dev);
            entry.inode = static_cast<std::uint64_t>(file.st_ino);
        }
        if (!(flags & 4)) entry.fileSize = static_cast<std::uint64_t>(file.st_size);
        journal = kv::player::renderMediaJournalEntry(entry);
        // A file size of the media file's may leave the region past its end.
        whole = kv::player::parseMediaJournalEntry(journal, &entry);
    }
    writeFile(journalPath, journal);

    const bool moved = (flags & 8) != 0;
    const std::string movedPath = folder() + "/moved/song.mp3";
    if (moved && (::mkdir((folder() + "/moved").c_str(), 0755) != 0 && errno != EEXIST))
        std::abort();
    if (moved && std::rename(mediaPath.c_str(), movedPath.c_str()) != 0) std::abort();
    const std::string& filePath = moved ? movedPath : mediaPath;

    std::string problems;
    kv::player::replayMediaWriteJournals(folder(), &problems);
    const std::string after = readFile(filePath);
    ::unlink(filePath.c_str());
    struct stat left {};
    const bool journalStays = ::stat(journalPath.c_str(), &left) == 0;
    ::unlink(journalPath.c_str());

    if (journalStays && problems.empty()) finding("a journal stays without a word");
    const bool journalled = whole && entry.device == static_cast<std::uint64_t>(file.st_dev) &&
                            entry.inode == static_cast<std::uint64_t>(file.st_ino) &&
                            entry.fileSize == media.size();
    if (!journalled) {
        if (after != media) finding("a file without a whole entry for it changed");
        return 0;
    }
    const std::size_t at = static_cast<std::size_t>(entry.offset), length = entry.oldBytes.size();
    const std::string region = media.substr(at, length);
    bool mixOfOldAndNew = !entry.hashOnly;
    for (std::size_t i = 0; mixOfOldAndNew && i < length; ++i)
        mixOfOldAndNew = region[i] == entry.oldBytes[i] || region[i] == entry.newBytes[i];
    if (after != media) {
        std::string mended = media;
        mended.replace(at, length, entry.oldBytes);
        if (after != mended) finding("the replay wrote other than the old bytes over the region");
        if (!mixOfOldAndNew)
            finding("the replay put the old bytes over a region another program changed");
        if (region == entry.newBytes && !entry.refused) finding("the replay undid a whole write");
        return 0;
    }
    if (!entry.hashOnly &&
        (cutOnce(entry, region) || (entry.refused && region == entry.newBytes)) &&
        region != entry.oldBytes && problems.find("cannot") == std::string::npos)
        finding("a write cut short was left as it is");
    const bool whollyNew =
        entry.hashOnly ? kv::player::mediaJournalHash(region.data(), length) == entry.newHash
                       : region == entry.newBytes;
    if (region != entry.oldBytes && (!whollyNew || entry.refused) &&
        problems.find(filePath) == std::string::npos)
        finding("a file left changed without a word");
    return 0;
}
