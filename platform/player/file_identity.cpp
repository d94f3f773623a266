/*
 * Takes a FileIdentity from stat or fstat and turns it to and from its colon-separated text.
 * `parseFileIdentity` finds each field's start at the colons and checks every field with
 * `isNumber` before converting it. Four fields leave `inodeChangedNs` at 0, which `operator==`
 * treats as unknown.
 */
#include "platform/player/file_identity.h"

#include <sys/stat.h>

#include <cstdlib>

namespace kv::player {

namespace {

FileIdentity fromStat(const struct stat& info) {
    FileIdentity identity;
    identity.exists = true;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    identity.size = static_cast<std::uint64_t>(info.st_size);
    // For example, 2 seconds and 500 ns give 2000000500.
    identity.modifiedNs =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    identity.inodeChangedNs =
        static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return identity;
}

// Whether text[at, end) is a decimal number (a leading '-' allowed where
// `negative` may be) of at most 19 digits.
bool isNumber(const std::string& text, size_t at, size_t end, bool negative) {
    // Only time fields may carry a '-'. A lone "-" fails because nothing is left after it.
    if (at < end && negative && text[at] == '-') ++at;
    // At most 19 digits keeps every unsigned field within 64 bits. An empty field fails here.
    if (at >= end || end - at > 19) return false;
    for (size_t i = at; i < end; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace

FileIdentity identityOf(const std::string& path) {
    struct stat info {};
    // A missing file or any stat failure gives the default identity, with `exists` false.
    if (::stat(path.c_str(), &info) != 0) return {};
    return fromStat(info);
}

FileIdentity identityOfOpen(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return {};
    return fromStat(info);
}

std::string formatFileIdentity(const FileIdentity& identity) {
    if (!identity.exists) return "none";
    return std::to_string(identity.device) + ":" + std::to_string(identity.inode) + ":" +
           std::to_string(identity.size) + ":" + std::to_string(identity.modifiedNs) + ":" +
           std::to_string(identity.inodeChangedNs);
}

bool parseFileIdentity(const std::string& text, FileIdentity* identity) {
    if (text == "none") {
        *identity = FileIdentity{};
        return true;
    }
    // Four fields (before the change time was kept) or five; the times may
    // be negative.
    size_t starts[5] = {0, 0, 0, 0, 0};
    // For "1:2:3:4:5", `starts` becomes {0,2,4,6,8} and `fields` ends at 5.
    int fields = 1;
    for (size_t colon = text.find(':'); colon != std::string::npos;
         colon = text.find(':', colon + 1)) {
        // A fifth colon, which would start a sixth field, rejects the text.
        if (fields == 5) return false;
        starts[fields++] = colon + 1;
    }
    if (fields < 4) return false;
    for (int i = 0; i < fields; ++i) {
        // Each field ends at the colon just before the next field's start; the last field runs to
        // the end of the text.
        const size_t end = i + 1 < fields ? starts[i + 1] - 1 : text.size();
        // Fields 3 and 4 are the times, the only ones that may be negative.
        if (!isNumber(text, starts[i], end, i >= 3)) return false;
    }
    FileIdentity parsed;
    parsed.exists = true;
    parsed.device = std::strtoull(text.c_str() + starts[0], nullptr, 10);
    parsed.inode = std::strtoull(text.c_str() + starts[1], nullptr, 10);
    parsed.size = std::strtoull(text.c_str() + starts[2], nullptr, 10);
    parsed.modifiedNs = std::strtoll(text.c_str() + starts[3], nullptr, 10);
    // With four fields, `inodeChangedNs` stays 0.
    if (fields == 5) parsed.inodeChangedNs = std::strtoll(text.c_str() + starts[4], nullptr, 10);
    *identity = parsed;
    return true;
}

}  // namespace kv::player
