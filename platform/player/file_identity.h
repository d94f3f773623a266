#pragma once
// A file as the stand-in player last saw it: device, inode, size,
// modification time and inode change time. Another program that writes the
// file changes at least one of them, so a player that keeps a file's
// identity from its last read or write knows, with one stat, whether the
// file changed since. The change time is there for an editor that saves in
// place to the same size and puts the modification time back: no program
// can set the change time, and setting the modification time moves it.
// It moves as well when the file is renamed, so the player takes a file's
// identity after its own rename of it.
//
// The times come from the kernel's coarse clock: two writes of the same
// size to the same inode within one clock tick (a few milliseconds) look
// alike.
#include <cstdint>
#include <string>

namespace kv::player {

struct FileIdentity {
    bool exists = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedNs = 0;
    // 0: not known (an identity kept before the change time was); then the
    // others alone compare.
    std::int64_t inodeChangedNs = 0;
    bool operator==(const FileIdentity& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modifiedNs == o.modifiedNs &&
               (inodeChangedNs == 0 || o.inodeChangedNs == 0 || inodeChangedNs == o.inodeChangedNs);
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// The identity of the file `path` names (a link is followed); !exists when
// there is none.
FileIdentity identityOf(const std::string& path);
// The identity of an open file.
FileIdentity identityOfOpen(int fd);

// As the library file and the change log keep it:
// "device:inode:size:modified-ns:changed-ns", or "none" for a file that was
// not there; and back (false for any other text). The text without the
// change time, as earlier versions kept it, reads with it not known.
std::string formatFileIdentity(const FileIdentity& identity);
bool parseFileIdentity(const std::string& text, FileIdentity* identity);

}  // namespace kv::player
