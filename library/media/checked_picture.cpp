#include "library/media/checked_picture.h"

// clang-format off
#include <cstdio>  // before jpeglib.h, which uses FILE without including it
#include <jpeglib.h>
// clang-format on
#include <libpng16/png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kv::media {
namespace {

// Larger pictures are no covers; decoding one would only take time and memory.
constexpr std::uint64_t kMaxPixels = 16ull * 1024 * 1024;

// The JPEG ends with its end-of-image marker; some writers pad after it.
bool jpegIsWhole(const unsigned char* bytes, size_t size) {
    size_t end = size;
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

// Decodes the whole JPEG. Any error, and any warning (data cut short or
// corrupt), refuses it.
bool jpegDecodes(const unsigned char* bytes, size_t size) {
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
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        static_cast<std::uint64_t>(info.image_width) * info.image_height > kMaxPixels) {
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
bool pngIsWhole(const unsigned char* bytes, size_t size) {
    return size >= 8 + 12 && std::memcmp(bytes + size - 8, "IEND", 4) == 0;
}

// Decodes the whole PNG with libpng's simplified reader, which reports
// every error by its result.
bool pngDecodes(const unsigned char* bytes, size_t size) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes, size) == 0) {
        png_image_free(&image);
        return false;
    }
    if (static_cast<std::uint64_t>(image.width) * image.height > kMaxPixels) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    const bool decoded = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return decoded;
}

bool startsWith(const unsigned char* bytes, size_t size, const char* magic, size_t length) {
    return size >= length && std::memcmp(bytes, magic, length) == 0;
}

}  // namespace

bool isWholePicture(const void* data, size_t size) {
    if (data == nullptr || size == 0) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (startsWith(bytes, size, "\xFF\xD8\xFF", 3))
        return jpegIsWhole(bytes, size) && jpegDecodes(bytes, size);
    if (startsWith(bytes, size, "\x89PNG\r\n\x1A\n", 8))
        return pngIsWhole(bytes, size) && pngDecodes(bytes, size);
    return false;
}

}  // namespace kv::media
