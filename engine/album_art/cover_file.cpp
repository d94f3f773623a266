#include "engine/album_art/cover_file.h"

#include <juce_cryptography/juce_cryptography.h>
#include <juce_graphics/juce_graphics.h>

#include <cstring>

namespace {

constexpr int kAlbumIdChars = 20;

// The JPEG ends with its end-of-image marker; some writers pad after it.
bool jpegIsWhole(const juce::MemoryBlock& data) {
    const auto* bytes = static_cast<const unsigned char*>(data.getData());
    size_t end = data.getSize();
    while (end > 2 && (bytes[end - 1] == 0x00 || bytes[end - 1] == 0xFF) &&
           !(bytes[end - 2] == 0xFF && bytes[end - 1] == 0xD9))
        --end;
    return end >= 4 && bytes[end - 2] == 0xFF && bytes[end - 1] == 0xD9;
}

// The last chunk of a PNG is IEND with its CRC: 12 bytes.
bool pngIsWhole(const juce::MemoryBlock& data) {
    const auto* bytes = static_cast<const char*>(data.getData());
    const size_t size = data.getSize();
    return size >= 8 + 12 && std::memcmp(bytes + size - 8, "IEND", 4) == 0;
}

bool startsWith(const juce::MemoryBlock& data, const char* magic, size_t length) {
    return data.getSize() >= length && std::memcmp(data.getData(), magic, length) == 0;
}

}  // namespace

juce::String coverFileName(const juce::String& albumId, const juce::String& address) {
    // ASCII letters and digits stay, and so does every character beyond
    // ASCII that is no control; none of those can make a path.
    juce::String safe;
    for (const juce::juce_wchar c : albumId.substring(0, kAlbumIdChars)) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0xA0;
        safe += keep ? c : static_cast<juce::juce_wchar>('_');
    }
    return safe + "_" + juce::MD5::fromUTF32(address).toHexString() + ".jpg";
}

bool isAllowedCoverAddress(const juce::String& address) {
    const juce::String lower = address.toLowerCase();
    const bool web = lower.startsWith("http://") || lower.startsWith("https://");
    return web && lower.fromFirstOccurrenceOf("://", false, false).isNotEmpty();
}

bool isCompleteImage(const juce::File& file) {
    juce::MemoryBlock data;
    if (!file.existsAsFile() || !file.loadFileAsData(data) || data.getSize() == 0) return false;
    bool whole = false;
    if (startsWith(data, "\xFF\xD8\xFF", 3))
        whole = jpegIsWhole(data);
    else if (startsWith(data, "\x89PNG\r\n\x1A\n", 8))
        whole = pngIsWhole(data);
    else if (startsWith(data, "GIF8", 4))
        whole = static_cast<const unsigned char*>(data.getData())[data.getSize() - 1] == 0x3B;
    else if (startsWith(data, "BM", 2) && data.getSize() >= 6)
        whole = juce::ByteOrder::littleEndianInt(static_cast<const char*>(data.getData()) + 2) <=
                data.getSize();
    if (!whole) return false;
    juce::MemoryInputStream in(data, false);
    return juce::ImageFileFormat::loadFrom(in).isValid();
}
