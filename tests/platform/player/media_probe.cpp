/*
 * Test helpers that inspect and create media files by running the ffprobe and ffmpeg command-line
 * tools through the shell. Each helper builds a command with quoted paths, runs it with popen or
 * std::system, then parses or reads back the result, returning an empty value on most failures.
 */
#include "tests/platform/player/media_probe.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_home.h"

namespace kvtest {

namespace {

// Wraps text in single quotes for the shell; each embedded quote becomes '\'' so "it's" turns into
// 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    return out;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::map<std::string, std::string> probeTags(const std::string& path) {
    const std::string out = capture(
        "ffprobe -v error -show_entries format_tags "
        "-of default=noprint_wrappers=1 " +
        quoted(path) + " 2>/dev/null");
    std::map<std::string, std::string> tags;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        // Only TAG:key=value lines count; the four-character prefix is dropped and the key
        // lower-cased, so "TAG:Title=X" stores "title" as "X", and a repeated key keeps its last
        // value.
        if (line.rfind("TAG:", 0) != 0) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        tags[lower(line.substr(4, eq - 4))] = line.substr(eq + 1);
    }
    return tags;
}

std::string audioDigest(const std::string& path) {
    const std::string out =
        capture("ffmpeg -v error -i " + quoted(path) + " -map 0:a -c copy -f md5 - 2>/dev/null");
    const size_t eq = out.find("MD5=");
    // Takes the 32 hex characters after "MD5=", or empty when no digest was printed.
    return eq == std::string::npos ? std::string() : out.substr(eq + 4, 32);
}

std::string embeddedCover(const std::string& path) {
    const std::string target = path + ".cover.bin";
    std::filesystem::remove(target);
    const int status = std::system(("ffmpeg -v error -y -i " + quoted(path) +
                                    " -an -map 0:v:0 -c:v copy -frames:v 1 -f data " +
                                    quoted(target) + " >/dev/null 2>&1")
                                       .c_str());
    // On failure the temporary file is left as is.
    if (status != 0) return std::string();
    std::string bytes = readFile(target);
    std::filesystem::remove(target);
    return bytes;
}

bool makeJpeg(const std::string& path, const std::string& colour) {
    const int status = std::system(("ffmpeg -v error -y -f lavfi -i color=c=" + colour +
                                    ":s=64x64 -frames:v 1 " + quoted(path) + " >/dev/null 2>&1")
                                       .c_str());
    // Success needs both a zero exit status and a non-empty output file.
    return status == 0 && std::filesystem::file_size(path) > 0;
}

}  // namespace kvtest
