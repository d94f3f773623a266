#pragma once
// The program's one converter between UTF-8 and UTF-16 (char16_t units,
// as on the wire and in the player's and the browser's interfaces).
//
// Broken input never stops a conversion: a byte that does not start a
// valid, shortest UTF-8 sequence of a scalar value, and a surrogate unit
// without its partner, each become U+FFFD, and the conversion goes on with
// the next byte or unit. Threads: any.
#include <string>
#include <string_view>

namespace utl {

std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);

}  // namespace utl
