/*
 * Derives the user's language and country codes from the locale environment. The first non-empty
 * variable is cut at its codeset or modifier and split at the underscore into language and
 * country. Language is lowercased and country uppercased, and each part is kept only when it is
 * two or three letters. Both public calls rerun the whole split, so each reads the environment
 * afresh.
 */
#include "platform/win/desktop/locale.h"

#include <cctype>
#include <cstdlib>

namespace desktop {
namespace {

std::string userLocaleName() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) return v;
    }
    return "C";
}

bool isLetters(const std::string& s, size_t minLen, size_t maxLen) {
    if (s.size() < minLen || s.size() > maxLen) return false;
    for (unsigned char c : s)
        if (!std::isalpha(c)) return false;
    return true;
}

void split(std::string* language, std::string* country) {
    std::string name = userLocaleName();
    // "C.UTF-8" and the like pass the "C." prefix test and also give en_US.
    if (name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) {
        *language = "en";
        *country = "US";
        return;
    }
    // For example de_AT.UTF-8@euro becomes de_AT and gives "de" and "AT"; a bare "de" leaves the
    // country empty, so userCountryCode returns false.
    name = name.substr(0, name.find_first_of(".@"));
    const auto us = name.find('_');
    std::string lang = name.substr(0, us);
    std::string ctry = us == std::string::npos ? "" : name.substr(us + 1);
    for (char& c : lang) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : ctry) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    *language = isLetters(lang, 2, 3) ? lang : "";
    *country = isLetters(ctry, 2, 3) ? ctry : "";
}

}  // namespace

bool userLanguageCode(std::string* code) {
    std::string lang, ctry;
    split(&lang, &ctry);
    *code = lang;
    return !lang.empty();
}

bool userCountryCode(std::string* code) {
    std::string lang, ctry;
    split(&lang, &ctry);
    *code = ctry;
    return !ctry.empty();
}

}  // namespace desktop
