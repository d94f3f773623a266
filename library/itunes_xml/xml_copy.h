#pragma once
// The temporary ".ixml" copy a parse reads, so that the player may rewrite
// its library file while we read.
//
// Every parse makes a copy of its own under a unique name, copies the
// library file into it and opens it; the destructor closes and deletes it.
// The importer, the analyzer and the track index may parse at the same time,
// so no parse removes anything but its own copy: the "*.ixml" files that a
// crashed run left behind are removed once per temporary folder, before this
// process's first copy there. When no copy can be made the library file
// itself is opened. Used on one thread.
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
