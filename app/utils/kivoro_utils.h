#pragma once
// Static helpers of the main program: cover-art downloads, the user's
// language and country codes, compression of uploads, the time as text, the
// test whether the player is installed, and strings of the program's
// string-table resources.
//
// They keep no state of their own beyond two process-wide settings made at
// start-up (the downloader and the desktop); any thread may call them. Each
// logs its failures and reports them by its result.
#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace desktop {
class DesktopWindows;
}

namespace kvapp {
class HttpFetcher;
}

class KivoroUtils {
public:
    // Downloads address into the album-art folder under fileName (characters
    // not allowed in file names become "_") unless a non-empty file of that
    // name is there already. pathOut receives the file's full path. The
    // download goes to a temporary name and is renamed into place only when
    // complete, so a failure never leaves a file behind. The names "" "."
    // and ".." are refused. When `accept` is given, a file (one found there
    // or one just downloaded) is kept only when it takes it; a refused file
    // is removed.
    static bool getHttpFile(const std::string& address, const std::string& fileName,
                            std::string& pathOut,
                            const std::function<bool(const std::string& path)>& accept = nullptr);

    // Two-letter codes of the user's locale. Return the number of characters
    // including a terminating zero (3), or 0 on failure (out is then empty).
    static int getISO639Code(std::string& out);
    static int getISO3166Code(std::string& out);

    // data compressed in the zlib format (RFC 1950, level 9) and encoded as
    // base64, followed by two zero bytes.
    static juce::MemoryBlock zlibBase64(const void* data, std::size_t size);

    // The local time as "%Y-%m-%d %H:%M".
    static void getCurrentTimeString(std::string& out);

    // The player runs, or its registered program file exists.
    static bool isITunesInstalled();

    // String id of the program's string-table resources in the language,
    // as UTF-8. False when missing or empty.
    static bool loadResourceStringByLanguage(unsigned id, int languageId, std::string& out);

    // The folder for downloaded cover art.
    static std::string getAlbumArtFolder();

    // Process-wide collaborators, set up at start-up (tests may replace
    // them). The fetcher defaults to CurlHttpFetcher with the CA bundle set
    // by setCaBundlePath; the desktop defaults to desktop::systemDesktop().
    static void setCaBundlePath(const std::string& path);
    static void setHttpFetcher(kvapp::HttpFetcher* fetcher);  // null: default
    static void setDesktop(desktop::DesktopWindows* desk);    // null: default
    static desktop::DesktopWindows& desktopWindows();
};

// The player's registry key, whose default value is its program file.
extern const char* const kPlayerAppPathKey;
