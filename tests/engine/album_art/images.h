/*
 * Draws a 16×16 colour gradient and encodes it with a JUCE image format, so each helper returns
 * the complete bytes of a JPEG or PNG in a std::string.
 */
#pragma once
// Real cover images made in memory, and cut-short copies of them.
#include <juce_graphics/juce_graphics.h>

#include <string>

namespace kvtest {

inline std::string encodedImage(juce::ImageFileFormat& format) {
    juce::Image image(juce::Image::RGB, 16, 16, true);
    // Red and green rise with x and y; at most 15 × 16 = 240, so every channel fits a uint8.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.setPixelAt(x, y,
                             juce::Colour::fromRGB(static_cast<juce::uint8>(x * 16),
                                                   static_cast<juce::uint8>(y * 16), 90));
    juce::MemoryOutputStream out;
    format.writeImageToStream(image, out);
    // The length is passed explicitly, so zero bytes inside the encoded image are kept.
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

inline std::string jpegBytes() {
    juce::JPEGImageFormat jpeg;
    return encodedImage(jpeg);
}

inline std::string pngBytes() {
    juce::PNGImageFormat png;
    return encodedImage(png);
}

}  // namespace kvtest
