// libFuzzer target for the pipe's frames, as either end reads them: the
// input is a byte stream cut into reads of varying sizes (taken from the
// stream's first bytes). Every body handed out must be one the encoder
// could have written, and a refused stream must stay refused and empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugin/ipc/frame_codec.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the sizes of the reads.
    const std::size_t step = 1 + data[0] % 64;
    const std::size_t growth = data[1] % 8;
    data += 2;
    size -= 2;

    kvipc::FrameDecoder decoder;
    std::size_t offset = 0, read = step;
    bool bad = false;
    while (offset < size) {
        const std::size_t n = read < size - offset ? read : size - offset;
        decoder.append(reinterpret_cast<const char*>(data + offset), n);
        offset += n;
        read += growth;
        for (;;) {
            std::string body;
            const kvipc::FrameDecoder::Result result = decoder.next(&body);
            if (result == kvipc::FrameDecoder::Result::kNeedMore) break;
            if (result == kvipc::FrameDecoder::Result::kBadFrame) {
                bad = true;
                break;
            }
            check(!bad);
            check(!body.empty() && body.size() <= kvipc::kMaxBodyBytes);
            // What was read is what the other end would have sent.
            std::string frame;
            check(kvipc::encodeFrame(body, &frame));
            check(frame.size() == kvipc::kFrameHeaderBytes + body.size());
            kvipc::FrameDecoder again;
            again.append(frame.data(), frame.size());
            std::string same;
            check(again.next(&same) == kvipc::FrameDecoder::Result::kMessage && same == body);
        }
        if (bad) {
            std::string body;
            check(decoder.next(&body) == kvipc::FrameDecoder::Result::kBadFrame);
            check(decoder.pendingBytes() == 0);
            break;
        }
        check(decoder.pendingBytes() <= offset);
    }
    return 0;
}
