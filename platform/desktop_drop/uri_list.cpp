/*
 * Turns local paths into the entries of a text/uri-list: a relative path is first made absolute
 * from the current folder, then each byte of the path is copied or percent-encoded, and each URI
 * ends with CRLF.
 */
#include "platform/desktop_drop/uri_list.h"

#include <filesystem>

namespace desktopdrop {

namespace {

bool keptAsIs(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string fileUri(const std::string& absolutePath) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : absolutePath) {
        if (keptAsIs(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0x0F];
        }
    }
    return uri;
}

std::string uriList(const std::vector<std::string>& absolutePaths) {
    std::string list;
    for (const auto& path : absolutePaths) list += fileUri(path) + "\r\n";
    return list;
}

std::string absoluteFilePath(const std::string& path) {
    if (path.empty()) return {};
    const std::filesystem::path p(path);
    if (p.is_absolute()) return path;
    std::error_code ec;
    const auto here = std::filesystem::current_path(ec);
    if (ec) return {};
    return (here / p).lexically_normal().string();
}

}  // namespace desktopdrop
