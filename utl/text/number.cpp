#include "utl/text/number.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "utl/log/syslog.h"

namespace utl {

namespace {

// Where the digits begin and in which base, by the text's prefix.
const char* digits_and_base(const char* text, int* base) {
    if (text[0] == '0' && text[1] != '\0') {
        if (text[1] == 'x') {
            *base = 16;
            return text + 2;
        }
        if (text[1] == 'b') {
            *base = 2;
            return text + 2;
        }
        *base = 8;
        return text + 1;
    }
    *base = 10;
    return text;
}

// strtoul with a 32-bit unsigned long: the magnitude must fit in 32 bits,
// and a '-' negates it modulo 2^32. Sets errno to ERANGE on overflow.
unsigned long parse_unsigned32(const char* digits, int base) {
    const char* p = digits;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
        // strtoul takes one sign only, directly before the digits.
        if (*p == '+' || *p == '-' || std::isspace(static_cast<unsigned char>(*p))) return 0;
    }
    unsigned long long magnitude = std::strtoull(p, nullptr, base);
    if (errno == 0 && magnitude > UINT_MAX) errno = ERANGE;
    if (errno == ERANGE) return UINT_MAX;
    auto value = static_cast<unsigned>(magnitude);
    return negative ? static_cast<unsigned>(0u - value) : value;
}

// Ends a parse: a set errno is logged as the failure of `call`; errno is
// then restored. 1 for success.
int finish_parse(const char* function, const char* call, const char* text, int savedErrno) {
    const int err = errno;
    errno = savedErrno;
    if (err == 0) return 1;
    syslog(kLogErr, "%s: %s(%s) failed (%d)", function, call, text, err);
    errno = savedErrno;
    return 0;
}

}  // namespace

int str_to_int(const char* text, int* out) {
    if (text == nullptr || out == nullptr) return 0;
    const int saved_errno = errno;
    errno = 0;
    int base = 10;
    const char* digits = digits_and_base(text, &base);
    long value = std::strtol(digits, nullptr, base);
    if (errno == 0 && (value > INT_MAX || value < INT_MIN)) errno = ERANGE;
    if (!finish_parse("str_to_int", "strtol", text, saved_errno)) return 0;
    *out = static_cast<int>(value);
    return 1;
}

int str_to_uint(const char* text, unsigned* out) {
    if (text == nullptr || out == nullptr) return 0;
    const int saved_errno = errno;
    errno = 0;
    int base = 10;
    const char* digits = digits_and_base(text, &base);
    unsigned long value = parse_unsigned32(digits, base);
    if (!finish_parse("str_to_uint", "strtoul", text, saved_errno)) return 0;
    *out = static_cast<unsigned>(value);
    return 1;
}

}  // namespace utl
