#pragma once
// The text/uri-list a file manager offers for dropped files: one file:// URI
// a line, CRLF after each, every byte outside the unreserved set and '/'
// percent-encoded (spaces, '%', '#', '+', ':', control characters and the
// bytes of non-ASCII names alike).
#include <string>
#include <vector>

namespace desktopdrop {

// "file://" and the percent-encoded absolute path, with an empty host: the
// form every receiver reads, including those that only strip "file://".
std::string fileUri(const std::string& absolutePath);

// The URIs of `absolutePaths`, each followed by CRLF.
std::string uriList(const std::vector<std::string>& absolutePaths);

// `path` as the user gave it when absolute; otherwise taken from the current
// folder, with "." and ".." steps folded. Empty for an empty path.
std::string absoluteFilePath(const std::string& path);

}  // namespace desktopdrop
