#pragma once
// FdStream: the tag library's view of a file open for writing, through
// which every read and write is a system call whose failure is kept. The
// tag library's own file stream drops write errors, so a full disk would
// show only as a copy that does not read back; through this stream the
// writer can say why (the errno of the first failed call).
//
// Not thread-safe; one stream per open file, the file owned by the caller.
#include <taglib/tiostream.h>

#include <string>

namespace kv::player {

class FdStream : public TagLib::IOStream {
public:
    FdStream(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    // The errno of the first call that failed; 0 when none did.
    int error() const { return error_; }

    TagLib::FileName name() const override { return path_.c_str(); }
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector& data) override;
    void insert(const TagLib::ByteVector& data, unsigned long start = 0,
                unsigned long replace = 0) override;
    void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
    bool readOnly() const override { return false; }
    bool isOpen() const override { return fd_ >= 0; }
    void seek(long offset, Position p = Beginning) override;
    long tell() const override { return position_; }
    long length() override;
    void truncate(long length) override;

private:
    bool readAt(long at, char* data, size_t size);
    bool writeAt(long at, const char* data, size_t size);
    // Moves the bytes from `from` to the end of the file by `by` (either
    // way), in pieces, so that a large file is never held whole.
    bool shiftTail(long from, long by);
    void failed(int error);

    int fd_;
    std::string path_;
    long position_ = 0;
    int error_ = 0;
};

}  // namespace kv::player
