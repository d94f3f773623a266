#pragma once
// A file as the stand-in player last saw it: device, inode, size and
// modification time. Another program that writes the file changes at least
// one of them, so a player that keeps a file's identity from its last read
// or write knows, with one stat, whether the file changed since.
//
// The modification time comes from the kernel's coarse clock: two writes of
// the same size to the same inode within one clock tick (a few
// milliseconds) look alike.
#include <cstdint>
#include <string>

namespace kv::player {

struct FileIdentity {
    bool exists = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileIdentity& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modifiedNs == o.modifiedNs;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// The identity of the file `path` names (a link is followed); !exists when
// there is none.
FileIdentity identityOf(const std::string& path);
// The identity of an open file.
FileIdentity identityOfOpen(int fd);

// As the library file and the change log keep it: "device:inode:size:ns",
// or "none" for a file that was not there; and back (false for any other
// text).
std::string formatFileIdentity(const FileIdentity& identity);
bool parseFileIdentity(const std::string& text, FileIdentity* identity);

}  // namespace kv::player
