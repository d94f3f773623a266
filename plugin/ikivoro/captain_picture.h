#pragma once
// The visualiser's still picture, the library's bitmap resource 101: a
// 261 x 339 device-independent bitmap of 24 bits per pixel (rows bottom-up,
// each padded to 4 bytes, blue first).
#include <cstdint>
#include <vector>

namespace ikivoro {

constexpr int kCaptainPictureResource = 101;
constexpr int kCaptainPictureWidth = 261;
constexpr int kCaptainPictureHeight = 339;

// The resource's bits; empty for any other resource number.
std::vector<std::uint8_t> loadPictureResource(int resource);

}  // namespace ikivoro
