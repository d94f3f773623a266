#pragma once
// The user's default locale: language (ISO 639) and country (ISO 3166)
// codes, as Windows' locale information gives them.
//
// The user's locale comes from LC_ALL, then LC_MESSAGES, then LANG (the first
// one set), in the form language[_COUNTRY][.codeset][@modifier]. The "C" and
// "POSIX" locales, and no locale at all, stand for the default user locale
// of a fresh system: en_US.
#include <string>

namespace desktop {

// Both return false, leaving the text empty, when the locale names none.
bool userLanguageCode(std::string* code);  // e.g. "de"
bool userCountryCode(std::string* code);   // e.g. "AT"

}  // namespace desktop
