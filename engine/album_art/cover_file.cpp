#include "engine/album_art/cover_file.h"

#include <jpeglib.h>
#include <juce_cryptography/juce_cryptography.h>
#include <libpng16/png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kAlbumIdChars = 20;
// Larger images are no covers; decoding one would only take time and memory.
constexpr std::uint64_t kMaxCoverPixels = 16ull * 1024 * 1024;

// The JPEG ends with its end-of-image marker; some writers pad after it.
bool jpegIsWhole(const juce::MemoryBlock& data) {
    const auto* bytes = static_cast<const unsigned char*>(data.getData());
    size_t end = data.getSize();
    while (end > 2 && (bytes[end - 1] == 0x00 || bytes[end - 1] == 0xFF) &&
           !(bytes[end - 2] == 0xFF && bytes[end - 1] == 0xD9))
        --end;
    return end >= 4 && bytes[end - 2] == 0xFF && bytes[end - 1] == 0xD9;
}

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void leaveDecoder(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void ignoreMessage(j_common_ptr) {}

// Decodes the whole JPEG with libjpeg. Any error, and any warning (data
// cut short or corrupt), refuses it. The framework's own image loaders are
// not used on covers from the network: its JPEG loader goes on after errors
// and divides by zero on a stream without a frame, and its PNG loader
// crashes in its warning handler on damaged data.
bool jpegDecodes(const juce::MemoryBlock& data) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = leaveDecoder;
    error.manager.output_message = ignoreMessage;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, static_cast<const unsigned char*>(data.getData()),
                 static_cast<unsigned long>(data.getSize()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        static_cast<std::uint64_t>(info.image_width) * info.image_height > kMaxCoverPixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * info.output_components, 1);
    while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, row, 1);
    jpeg_finish_decompress(&info);
    const bool clean = error.manager.num_warnings == 0;
    jpeg_destroy_decompress(&info);
    return clean;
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

// Decodes the whole PNG with libpng, which reports every error by its
// result.
bool pngDecodes(const juce::MemoryBlock& data) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, data.getData(), data.getSize()) == 0) {
        png_image_free(&image);
        return false;
    }
    if (static_cast<std::uint64_t>(image.width) * image.height > kMaxCoverPixels) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    const bool decoded = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return decoded;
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
    if (startsWith(data, "\xFF\xD8\xFF", 3)) return jpegIsWhole(data) && jpegDecodes(data);
    if (startsWith(data, "\x89PNG\r\n\x1A\n", 8)) return pngIsWhole(data) && pngDecodes(data);
    return false;
}
