#pragma once
// Pictures from outside the program (covers embedded in the user's files,
// covers downloaded for the album-art repair) judged by decoding them
// whole with libjpeg and libpng, each with its errors checked.
//
// The framework's own image loaders are never used on such bytes: its JPEG
// loader goes on after a fatal error (a damaged Huffman table crashes it in
// jpeg_read_header, a stream without a frame divides by zero) and its PNG
// loader crashes in its warning handler on damaged image data.
//
// Stateless; any thread. Pictures of more than 16 million pixels are
// refused without being decoded.
#include <cstddef>

namespace kv::media {

// The bytes hold one whole JPEG or PNG picture that decodes without error
// or warning (a JPEG may be padded after its end marker). Anything else,
// any other format included, is refused.
bool isWholePicture(const void* data, size_t size);

}  // namespace kv::media
