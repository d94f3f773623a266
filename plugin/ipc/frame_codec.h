#pragma once
// The pipe's frames, in both directions. Each message is one frame,
// little-endian:
//   offset 0  4 bytes   header number 0xF2B49E2C
//   offset 4  4 bytes   body length, 1 .. kMaxBodyBytes
//   offset 8  length    body
// The decoder never trusts a length before checking it, and never grows its
// buffer beyond one header and one accepted body.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kvipc {

constexpr std::uint32_t kFrameMagic = 0xF2B49E2Cu;
constexpr std::uint32_t kMaxBodyBytes = 0xA00000u - 1;  // 10,485,759
constexpr std::size_t kFrameHeaderBytes = 8;

// Appends one frame holding body to *frame. False (and *frame unchanged)
// when the body is empty or longer than kMaxBodyBytes.
bool encodeFrame(const std::string& body, std::string* frame);

// Splits a byte stream into frame bodies. Not thread-safe: one reader owns it.
class FrameDecoder {
public:
    enum class Result {
        kNeedMore,  // no complete frame yet
        kMessage,   // *body holds the next body
        kBadFrame   // wrong header number or length: the stream cannot be resynchronised
    };

    void append(const char* data, std::size_t size);
    Result next(std::string* body);
    // Bytes held that belong to a frame not yet complete.
    std::size_t pendingBytes() const { return buffer_.size() - offset_; }

private:
    std::string buffer_;
    std::size_t offset_ = 0;
    bool bad_ = false;
};

}  // namespace kvipc
