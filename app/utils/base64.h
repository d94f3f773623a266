#pragma once
// Base64 of RFC 4648 (alphabet A-Z a-z 0-9 + /, "=" padding), as the
// uploads to the web service need it.
#include <cstddef>

// Characters that base64Encode writes for size input bytes: (size + 2) / 3 * 4.
std::size_t base64EncodedLength(std::size_t size);

// Encodes size bytes of data into out, which must hold
// base64EncodedLength(size) characters. No terminating zero is written.
// Returns the number of characters written. A null out or data throws
// std::runtime_error("Invalid parameter") unless size is 0.
std::size_t base64Encode(char* out, const void* data, std::size_t size);
