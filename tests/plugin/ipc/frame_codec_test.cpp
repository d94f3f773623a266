/*
 * Tests that a frame is an eight-byte header (a fixed four-byte number, then the body length, both
 * low byte first) followed by the body unchanged. They also check that the decoder hands out
 * bodies only once they are whole and in order, and turns bad for good on any header it refuses.
 * encodeFrame appends to its output string, so several frames can be built into one stream.
 */
#include "plugin/ipc/frame_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns a list of byte values into a string, one char per value, so headers can be spelled byte by
// byte.
std::string bytes(std::initializer_list<unsigned> values) {
    std::string out;
    for (unsigned v : values) out.push_back(static_cast<char>(v));
    return out;
}

TEST(FrameCodec, EncodesCommandWithLittleEndianHeaderAndNoTerminator) {
    std::string frame;
    ASSERT_TRUE(kvipc::encodeFrame("appBroughtToFront", &frame));
    const std::string expected = bytes({0x2C, 0x9E, 0xB4, 0xF2,     // header number
                                        0x11, 0x00, 0x00, 0x00}) +  // 17 bytes
                                 "appBroughtToFront";
    EXPECT_EQ(frame, expected);
}

TEST(FrameCodec, EncodesUtf16BodyByteForByte) {
    // Zero bytes inside the body are kept, and the length field counts all six.
    const std::string body = bytes({'<', 0, 'a', 0, 0, 0});  // "<a" and one zero unit
    std::string frame;
    ASSERT_TRUE(kvipc::encodeFrame(body, &frame));
    EXPECT_EQ(frame, bytes({0x2C, 0x9E, 0xB4, 0xF2, 0x06, 0x00, 0x00, 0x00}) + body);
}

TEST(FrameCodec, RefusesEmptyAndOversizedBodies) {
    std::string frame = "kept";
    EXPECT_FALSE(kvipc::encodeFrame("", &frame));
    EXPECT_FALSE(kvipc::encodeFrame(std::string(kvipc::kMaxBodyBytes + 1, 'x'), &frame));
    EXPECT_EQ(frame, "kept");
    EXPECT_TRUE(kvipc::encodeFrame(std::string(kvipc::kMaxBodyBytes, 'x'), &frame));
    // The refused calls left "kept" untouched and the accepted one appended to it, hence the
    // leading 4.
    EXPECT_EQ(frame.size(), 4 + kvipc::kFrameHeaderBytes + kvipc::kMaxBodyBytes);
}

struct BadHeaderCase {
    const char* name;
    std::string header;
};

class FrameDecoderBadHeader : public ::testing::TestWithParam<BadHeaderCase> {};

TEST_P(FrameDecoderBadHeader, IsNotAcceptedAndStaysBad) {
    kvipc::FrameDecoder decoder;
    // Sixteen body bytes follow, so a refusal cannot be a mere wait for more input.
    const std::string data = GetParam().header + std::string(16, 'x');
    decoder.append(data.data(), data.size());
    std::string body;
    EXPECT_EQ(decoder.next(&body), kvipc::FrameDecoder::Result::kBadFrame);
    // A good frame after a broken one cannot be trusted any more.
    std::string good;
    kvipc::encodeFrame("hello", &good);
    decoder.append(good.data(), good.size());
    EXPECT_EQ(decoder.next(&body), kvipc::FrameDecoder::Result::kBadFrame);
    // No body is written out when a frame is refused.
    EXPECT_TRUE(body.empty());
}

// The length field is read low byte first; LengthAtLimit's length is one more than the largest
// legal one used in WaitsForALargestLegalFrameWithoutReservingIt.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameDecoderBadHeader,
    ::testing::Values(
        BadHeaderCase{"WrongHeaderNumber", bytes({0x2D, 0x9E, 0xB4, 0xF2, 0x01, 0, 0, 0})},
        BadHeaderCase{"BigEndianHeaderNumber", bytes({0xF2, 0xB4, 0x9E, 0x2C, 0x01, 0, 0, 0})},
        BadHeaderCase{"ZeroLength", bytes({0x2C, 0x9E, 0xB4, 0xF2, 0, 0, 0, 0})},
        BadHeaderCase{"LengthAtLimit", bytes({0x2C, 0x9E, 0xB4, 0xF2, 0x00, 0x00, 0xA0, 0x00})},
        BadHeaderCase{"HugeLength", bytes({0x2C, 0x9E, 0xB4, 0xF2, 0xFF, 0xFF, 0xFF, 0xFF})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameDecoder, WaitsForALargestLegalFrameWithoutReservingIt) {
    kvipc::FrameDecoder decoder;
    const std::string header = bytes({0x2C, 0x9E, 0xB4, 0xF2, 0xFF, 0xFF, 0x9F, 0x00});
    decoder.append(header.data(), header.size());
    std::string body;
    EXPECT_EQ(decoder.next(&body), kvipc::FrameDecoder::Result::kNeedMore);
    // Only the eight header bytes are held; nothing is set aside for the announced body.
    EXPECT_EQ(decoder.pendingBytes(), 8u);
}

TEST(FrameDecoder, DeliversAFrameOnlyWhenItsLastByteArrives) {
    std::string stream;
    kvipc::encodeFrame("first", &stream);
    kvipc::encodeFrame("second", &stream);
    kvipc::FrameDecoder decoder;
    std::vector<std::string> got;
    std::vector<std::size_t> completedAt;
    // Feeding one byte per append checks that no frame is delivered early, while the inner loop
    // drains every complete frame before the next byte.
    for (std::size_t i = 0; i < stream.size(); ++i) {
        decoder.append(&stream[i], 1);
        std::string body;
        kvipc::FrameDecoder::Result r;
        while ((r = decoder.next(&body)) == kvipc::FrameDecoder::Result::kMessage) {
            got.push_back(body);
            completedAt.push_back(i + 1);
        }
        ASSERT_EQ(r, kvipc::FrameDecoder::Result::kNeedMore);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
    // "first" ends after 8 + 5 = 13 bytes, and "second" after 13 + 8 + 6 = 27.
    EXPECT_EQ(completedAt, (std::vector<std::size_t>{13, 27}));
    EXPECT_EQ(decoder.pendingBytes(), 0u);
}

TEST(FrameDecoder, SplitsSeveralFramesArrivingInOneRead) {
    std::string stream;
    kvipc::encodeFrame("a", &stream);
    kvipc::encodeFrame("bc", &stream);
    std::string third;
    kvipc::encodeFrame("def", &third);
    // Five bytes are fewer than a header, so the decoder must wait after the second frame.
    stream += third.substr(0, 5);  // and the start of a third
    kvipc::FrameDecoder decoder;
    decoder.append(stream.data(), stream.size());
    std::string body;
    ASSERT_EQ(decoder.next(&body), kvipc::FrameDecoder::Result::kMessage);
    EXPECT_EQ(body, "a");
    ASSERT_EQ(decoder.next(&body), kvipc::FrameDecoder::Result::kMessage);
    EXPECT_EQ(body, "bc");
    EXPECT_EQ(decoder.next(&body), kvipc::FrameDecoder::Result::kNeedMore);
    decoder.append(third.data() + 5, third.size() - 5);
    ASSERT_EQ(decoder.next(&body), kvipc::FrameDecoder::Result::kMessage);
    EXPECT_EQ(body, "def");
}

}  // namespace
