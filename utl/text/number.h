#pragma once
// Number parsing with base prefixes, with the ranges of 32-bit int and
// unsigned int on every platform.
//
// A text that begins with '0' and has a second character is read as "0x"
// + hexadecimal, "0b" + binary, or else octal from the second character;
// any other text is decimal. Characters after the number are ignored and a
// text without digits gives 0. A value outside the 32-bit range fails and
// logs (priority 3). errno is left as the caller had it.
namespace utl {

// 1 with *out set, or 0.
int str_to_int(const char* text, int* out);
// The unsigned form: a leading '-' negates modulo 2^32, as strtoul does for
// a 32-bit unsigned long.
int str_to_uint(const char* text, unsigned* out);

}  // namespace utl
