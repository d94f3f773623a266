/*
 * Paints the captain picture in memory. colourAt picks each pixel's colour by testing shapes in
 * order, and loadPictureResource writes those colours into a 24-bit bitmap. The bitmap stores rows
 * bottom-up, blue byte first, and pads each row to 4 bytes.
 */
#include "plugin/ikivoro/captain_picture.h"

namespace ikivoro {
namespace {

constexpr std::uint32_t kFrame = 0x1B2A4A;  // navy
constexpr std::uint32_t kSky = 0x9CC8E8;
constexpr std::uint32_t kFace = 0xF2C9A0;
constexpr std::uint32_t kCap = 0x22324F;
constexpr std::uint32_t kBrim = 0x111111;
constexpr std::uint32_t kBadge = 0xE0B030;  // gold
constexpr std::uint32_t kEye = 0x202020;
constexpr std::uint32_t kCoat = 0x2C3E66;

bool inEllipse(int x, int y, int cx, int cy, int rx, int ry) {
    const long dx = x - cx, dy = y - cy;
    // Integer form of (dx/rx)^2 + (dy/ry)^2 <= 1, multiplied through by rx^2 * ry^2 so that no
    // division is needed.
    return dx * dx * ry * ry + dy * dy * rx * rx <= long(rx) * rx * ry * ry;
}

// The captain, drawn from a few shapes; (x, y) from the top-left corner.
std::uint32_t colourAt(int x, int y) {
    const int w = kCaptainPictureWidth, h = kCaptainPictureHeight;
    // The first matching test wins, so earlier shapes lie on top. The 6-pixel border comes first,
    // then the badge over the cap, then the eyes and mouth over the face.
    if (x < 6 || y < 6 || x >= w - 6 || y >= h - 6) return kFrame;
    if (inEllipse(x, y, 130, 78, 30, 10)) return kBadge;
    if (y >= 50 && y < 100 && x >= 60 && x < 201) return kCap;
    if (y >= 100 && y < 112 && x >= 50 && x < 211) return kBrim;
    if (inEllipse(x, y, 105, 150, 7, 7) || inEllipse(x, y, 155, 150, 7, 7)) return kEye;
    if (y >= 195 && y < 201 && x >= 105 && x < 156) return kEye;  // mouth
    if (inEllipse(x, y, 130, 160, 62, 70)) return kFace;
    // The coat is the lower half of an ellipse centred on the bottom edge, cut off above y 240.
    if (y >= 240 && inEllipse(x, y, 130, h, 110, 100)) return kCoat;
    return kSky;
}

}  // namespace

std::vector<std::uint8_t> loadPictureResource(int resource) {
    if (resource != kCaptainPictureResource) return {};
    const int w = kCaptainPictureWidth, h = kCaptainPictureHeight;
    // Rows round up to a multiple of 4 bytes: 261 pixels take 783 bytes, which pads to 784.
    const std::size_t stride = (std::size_t(w) * 3 + 3) & ~std::size_t(3);
    std::vector<std::uint8_t> bits(stride * h, 0);
    for (int y = 0; y < h; ++y) {
        // Picture row y goes to bitmap row h-1-y because the bitmap holds its bottom row first.
        std::uint8_t* row = bits.data() + stride * std::size_t(h - 1 - y);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = colourAt(x, y);
            // The colour constants are 0xRRGGBB, so the low byte, blue, is written first.
            row[3 * x] = std::uint8_t(c);
            row[3 * x + 1] = std::uint8_t(c >> 8);
            row[3 * x + 2] = std::uint8_t(c >> 16);
        }
    }
    return bits;
}

}  // namespace ikivoro
