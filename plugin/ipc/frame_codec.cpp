/*
 * Writes and reads length-prefixed frames. encodeFrame appends a header and a body to a string.
 * FrameDecoder buffers incoming bytes and gives out one body per next call, until a frame is
 * incomplete or the stream breaks.
 */
#include "plugin/ipc/frame_codec.h"

namespace kvipc {
namespace {

void putLe32(std::uint32_t v, std::string* out) {
    // Writes the least significant byte first, so 0x11223344 comes out as 44 33 22 11.
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

std::uint32_t getLe32(const char* p) {
    std::uint32_t v = 0;
    // Starts from byte 3 and shifts left, which rebuilds the same little-endian value that putLe32
    // wrote.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

}  // namespace

bool encodeFrame(const std::string& body, std::string* frame) {
    // These checks come before any write, so a refused body leaves *frame as it was.
    if (body.empty() || body.size() > kMaxBodyBytes) return false;
    frame->reserve(frame->size() + kFrameHeaderBytes + body.size());
    putLe32(kFrameMagic, frame);
    putLe32(static_cast<std::uint32_t>(body.size()), frame);
    frame->append(body);
    return true;
}

void FrameDecoder::append(const char* data, std::size_t size) {
    if (bad_) return;
    // Drop what was consumed before growing, so the buffer stays one frame.
    if (offset_ > 0) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    buffer_.append(data, size);
}

FrameDecoder::Result FrameDecoder::next(std::string* body) {
    if (bad_) return Result::kBadFrame;
    const std::size_t left = buffer_.size() - offset_;
    if (left < kFrameHeaderBytes) return Result::kNeedMore;
    const char* p = buffer_.data() + offset_;
    const std::uint32_t magic = getLe32(p);
    const std::uint32_t length = getLe32(p + 4);
    // The length is checked before waiting for the body, so a huge claimed length is refused at
    // once instead of buffered toward.
    if (magic != kFrameMagic || length == 0 || length > kMaxBodyBytes) {
        bad_ = true;
        buffer_.clear();
        offset_ = 0;
        return Result::kBadFrame;
    }
    // Compares the body bytes still to come rather than offset plus length; with 10 bytes left and
    // a 5-byte body, 2 < 5 asks for more.
    if (left - kFrameHeaderBytes < length) return Result::kNeedMore;
    body->assign(p + kFrameHeaderBytes, length);
    offset_ += kFrameHeaderBytes + length;
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    }
    return Result::kMessage;
}

}  // namespace kvipc
