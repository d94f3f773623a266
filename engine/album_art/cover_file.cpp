#include "engine/album_art/cover_file.h"

#include <juce_cryptography/juce_cryptography.h>

#include "library/media/checked_picture.h"

namespace {

constexpr int kAlbumIdChars = 20;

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
    if (!file.existsAsFile() || !file.loadFileAsData(data)) return false;
    return kv::media::isWholePicture(data.getData(), data.getSize());
}
