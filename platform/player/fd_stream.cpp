/*
 * A TagLib IOStream over a caller-owned descriptor. Every read and write uses pread or pwrite at
 * `position_`, so the descriptor's own offset is never used. Each failing system call hands its
 * errno to `failed`, which keeps only the first, so `error()` names the first cause. `insert` and
 * `removeBlock` first move the file's tail with `shiftTail` in 1 MiB pieces, and only then write
 * or reposition. `length` asks fstat each time rather than caching.
 */
#include "platform/player/fd_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace kv::player {

namespace {
// This caps the memory `shiftTail` holds at 1 MiB, whatever the tail's size.
constexpr long kPiece = 1 << 20;
}  // namespace

void FdStream::failed(int error) {
    // Only the first error is kept. A 0 is stored as EIO, so a failure is never recorded as
    // "none".
    if (error_ == 0) error_ = error != 0 ? error : EIO;
}

bool FdStream::readAt(long at, char* data, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n =
            ::pread(fd_, data + got, size - got, static_cast<off_t>(at + static_cast<long>(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed(errno);
            return false;
        }
        // Reaching end of file before `size` bytes returns false without recording an error, so
        // `shiftTail` fails while `error_` may stay 0.
        if (n == 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool FdStream::writeAt(long at, const char* data, size_t size) {
    size_t put = 0;
    while (put < size) {
        const ssize_t n =
            ::pwrite(fd_, data + put, size - put, static_cast<off_t>(at + static_cast<long>(put)));
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as EIO, so the loop cannot spin forever.
        if (n <= 0) {
            failed(n < 0 ? errno : EIO);
            return false;
        }
        put += static_cast<size_t>(n);
    }
    return true;
}

TagLib::ByteVector FdStream::readBlock(unsigned long length) {
    const long size = this->length();
    // At or past the end, or with length 0, this returns an empty block and leaves the position
    // where it is.
    if (position_ >= size || length == 0) return TagLib::ByteVector();
    // With a size of 100, position 90 and length 50, count is 10.
    const long count = std::min<long>(static_cast<long>(length), size - position_);
    TagLib::ByteVector data(static_cast<unsigned int>(count), '\0');
    size_t got = 0;
    while (got < static_cast<size_t>(count)) {
        const ssize_t n = ::pread(fd_, data.data() + got, static_cast<size_t>(count) - got,
                                  static_cast<off_t>(position_ + static_cast<long>(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed(errno);
        // On error or end of file the loop stops, and the block is trimmed to what was actually
        // read.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    data.resize(static_cast<unsigned int>(got));
    position_ += static_cast<long>(got);
    return data;
}

void FdStream::writeBlock(const TagLib::ByteVector& data) {
    // The position moves only when the whole block was written.
    if (writeAt(position_, data.data(), data.size())) position_ += static_cast<long>(data.size());
}

bool FdStream::shiftTail(long from, long by) {
    const long end = length();
    if (by == 0 || from >= end) return true;
    // The buffer is never larger than the tail it moves.
    std::vector<char> piece(static_cast<size_t>(std::min(kPiece, end - from)));
    if (by > 0) {
        // Growing: from the end backwards, so no byte is overwritten unread.
        for (long stop = end; stop > from;) {
            const long size = std::min<long>(static_cast<long>(piece.size()), stop - from);
            const long at = stop - size;
            if (!readAt(at, piece.data(), static_cast<size_t>(size)) ||
                !writeAt(at + by, piece.data(), static_cast<size_t>(size)))
                return false;
            stop = at;
        }
        return true;
    }
    // Shrinking copies front to back, because each destination lies before its source. The
    // truncate then drops the bytes left at the end. For example, with an end of 30, `from` 20 and
    // `by` -5, bytes [20,30) move to [15,25) and the file is cut to 25. Growing needs no truncate,
    // because its writes past the end extend the file.
    for (long at = from; at < end;) {
        const long size = std::min<long>(static_cast<long>(piece.size()), end - at);
        if (!readAt(at, piece.data(), static_cast<size_t>(size)) ||
            !writeAt(at + by, piece.data(), static_cast<size_t>(size)))
            return false;
        at += size;
    }
    truncate(end + by);
    // This is false if any error was ever recorded on the stream, not only one from this shift.
    return error_ == 0;
}

void FdStream::insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) {
    const long at = static_cast<long>(start);
    // Inserting 3 bytes over 5 at offset 100 moves the tail from 105 by -2, writes the 3 bytes at
    // 100 and leaves the position at 103.
    const long grows = static_cast<long>(data.size()) - static_cast<long>(replace);
    if (!shiftTail(at + static_cast<long>(replace), grows)) return;
    if (writeAt(at, data.data(), data.size())) position_ = at + static_cast<long>(data.size());
}

void FdStream::removeBlock(unsigned long start, unsigned long length) {
    const long at = static_cast<long>(start);
    // The tail after the removed range moves back by `length`, and the position lands on `start`
    // only if that move succeeded.
    if (shiftTail(at + static_cast<long>(length), -static_cast<long>(length))) position_ = at;
}

void FdStream::seek(long offset, Position p) {
    switch (p) {
        case Beginning:
            position_ = offset;
            break;
        case Current:
            position_ += offset;
            break;
        case End:
            position_ = length() + offset;
            break;
    }
    // A negative position is clamped to 0. A position past the end is allowed, and `readBlock`
    // then returns an empty block.
    if (position_ < 0) position_ = 0;
}

long FdStream::length() {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        failed(errno);
        // When fstat fails, the length reads as 0 and the error is recorded.
        return 0;
    }
    return static_cast<long>(info.st_size);
}

void FdStream::truncate(long length) {
    // An interrupted truncate is retried; any other failure is recorded once.
    while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
        if (errno == EINTR) continue;
        failed(errno);
        return;
    }
}

}  // namespace kv::player
