/*
 * Checks a web address and, when it passes, starts the opener program with the address as its only
 * argument through the shared process runner.
 */
#include "platform/win/desktop/url_opener.h"

#include <cstdlib>

#include "platform/win/desktop/process.h"

namespace desktop {

bool isOpenableWebAddress(const std::string& address) {
    std::string lower;
    // Only ASCII A to Z are folded, and only for the scheme test; the later checks read the
    // address as given.
    for (char c : address) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    size_t rest;
    if (lower.rfind("http://", 0) == 0)
        rest = 7;
    else if (lower.rfind("https://", 0) == 0)
        rest = 8;
    else
        return false;
    if (address.size() <= rest) return false;
    const char first = address[rest];
    if (first == '/' || first == '?' || first == '#') return false;
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

SystemUrlOpener::SystemUrlOpener(ProcessRunner& runner) : runner_(runner) {}

bool SystemUrlOpener::open(const std::string& address) {
    if (!isOpenableWebAddress(address)) return false;
    ProcessStart start;
    const char* custom = std::getenv("KV_URL_OPENER");
    start.program = custom && *custom ? custom : "xdg-open";
    start.args = {address};
    // Nothing waits for the browser; the handle's end reaps the opener.
    return runner_.start(start, nullptr) != nullptr;
}

UrlOpener& systemUrlOpener() {
    static SystemUrlOpener opener(systemProcessRunner());
    return opener;
}

}  // namespace desktop
