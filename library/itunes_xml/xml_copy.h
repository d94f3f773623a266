#pragma once
// The temporary ".ixml" copy a parse reads, so that the player may rewrite
// its library file while we read.
//
// Opening removes the stale "*.ixml" files of the temporary folder, makes a
// new one and copies the library file into it, and opens the copy. Those
// steps run under one process-wide lock: another parser's clean-up can then
// never remove a copy between its making and its opening (once open, the
// file stays readable even when its name goes). When no copy can be made the
// library file itself is opened. Used on one thread; the destructor closes
// the file and deletes the copy.
#include <cstdio>
#include <memory>
#include <string>

namespace kv::itunes {

class LibraryFileCopy {
public:
    // fn names the caller in the log line of a failed copy.
    LibraryFileCopy(const std::string& libraryPath, const char* fn);
    ~LibraryFileCopy();
    LibraryFileCopy(const LibraryFileCopy&) = delete;
    LibraryFileCopy& operator=(const LibraryFileCopy&) = delete;

    // The open file (the copy or the library file), or null.
    std::FILE* file() const { return file_; }
    // The copy's path, empty when the library file itself is read.
    const std::string& copyPath() const { return copyPath_; }

private:
    std::FILE* file_ = nullptr;
    std::string copyPath_;
};

}  // namespace kv::itunes
