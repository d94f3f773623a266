/*
 * Implements the static helpers over process-wide settings kept in this file: the CA bundle path
 * and the fetcher sit under one mutex, and the desktop sits in an atomic pointer. getHttpFile
 * builds the album-art path, then either reuses the existing file or removes it. It then downloads
 * to an mkstemp temporary, through the configured fetcher or a per-call curl fetcher, checks the
 * result and renames it into place. The other helpers wrap the locale, string-resource, registry
 * and time facilities and log each failure.
 */
#include "app/utils/kivoro_utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/utils/base64.h"
#include "app/utils/http_fetcher.h"
#include "app/utils/system_access.h"
#include "platform/win/desktop/desktop_windows.h"
#include "platform/win/desktop/locale.h"
#include "platform/win/desktop/string_table.h"
#include "utl/log/syslog.h"
#include "utl/text/utf16.h"

const char* const kPlayerAppPathKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\iTunes.exe";

namespace {

namespace fs = std::filesystem;

// Guards gCaBundlePath and gFetcher. gDesktop is atomic instead, so setDesktop takes no lock.
std::mutex gSettingsMutex;
std::string gCaBundlePath;
// Not owned here. While it is null, each download makes its own CurlHttpFetcher.
kvapp::HttpFetcher* gFetcher = nullptr;
std::atomic<desktop::DesktopWindows*> gDesktop{nullptr};

// Returns false when stat fails, for example when the file does not exist. size is written only on
// success.
bool fileSize(const std::string& path, long long* size) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    *size = st.st_size;
    return true;
}

// Replaces each forbidden character one for one, so "a/b:c" becomes "a_b_c" and the length never
// changes. The names "." and ".." pass through unchanged and are refused by the caller.
std::string sanitizeFileName(const std::string& name) {
    static const std::string kBad = "\\/:*?\"<>|";
    std::string out = name;
    for (char& c : out)
        if (kBad.find(c) != std::string::npos) c = '_';
    return out;
}

}  // namespace

std::string KivoroUtils::getAlbumArtFolder() {
    return kvapp::userAppDataFolder() + "/KivoroWorks/AlbumArt";
}

void KivoroUtils::setCaBundlePath(const std::string& path) {
    std::lock_guard<std::mutex> guard(gSettingsMutex);
    gCaBundlePath = path;
}

void KivoroUtils::setHttpFetcher(kvapp::HttpFetcher* fetcher) {
    std::lock_guard<std::mutex> guard(gSettingsMutex);
    gFetcher = fetcher;
}

void KivoroUtils::setDesktop(desktop::DesktopWindows* desk) { gDesktop = desk; }

// The pointer is read once into a local, so a concurrent setDesktop cannot change it between the
// test and the use.
desktop::DesktopWindows& KivoroUtils::desktopWindows() {
    desktop::DesktopWindows* d = gDesktop;
    return d ? *d : desktop::systemDesktop();
}

bool KivoroUtils::getHttpFile(const std::string& address, const std::string& fileName,
                              std::string& pathOut,
                              const std::function<bool(const std::string& path)>& accept) {
    static const char* kFn = "KivoroUtils::getHttpFile";
    const std::string folder = getAlbumArtFolder();
    // pathOut holds the folder until the file name is accepted, so early failures still report a
    // path.
    pathOut = folder;
    std::error_code ec;
    // create_directories reports failure only through ec, so the folder is tested again rather
    // than trusting the call.
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (!fs::is_directory(folder, ec)) {
            utl::syslog(utl::kLogErr, "%s: unable to create %s", kFn, folder.c_str());
            return false;
        }
    }
    const std::string name = sanitizeFileName(fileName);
    if (name.empty() || name == "." || name == "..") {
        utl::syslog(utl::kLogErr, "%s: refusing file name '%s'", kFn, fileName.c_str());
        return false;
    }
    pathOut = folder + "/" + name;

    long long size = 0;
    // An existing file counts only when it is non-empty and, if accept is given, accepted.
    // Otherwise size is forced to 0 and the file is unlinked before downloading again.
    if (fileSize(pathOut, &size)) {
        if (size > 0 && accept && !accept(pathOut)) {
            utl::syslog(utl::kLogErr, "%s: removing invalid content file: %s", kFn,
                        pathOut.c_str());
            size = 0;
        }
        if (size > 0) {
            utl::syslog(utl::kLogDebug, "%s: already have '%s'", kFn, pathOut.c_str());
            return true;
        }
        ::unlink(pathOut.c_str());
    }

    utl::syslog(utl::kLogDebug, "%s: downloading %s to %s", kFn, address.c_str(),
                pathOut.c_str());
    // A unique temporary name in the same folder: the rename is atomic and
    // two threads fetching the same name never share a partial file.
    std::string tmpl = folder + "/." + name + ".XXXXXX";
    // mkstemp replaces the six X's and creates the file. The descriptor is closed at once because
    // the fetcher opens the path itself.
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        utl::syslog(utl::kLogErr, "%s: unable to create a temporary file in %s", kFn,
                    folder.c_str());
        return false;
    }
    ::close(fd);
    const std::string tmpPath = tmpl;

    // ownFetcher keeps a per-call default fetcher alive until the function returns. The lock is
    // held only while reading the settings, never during the download.
    std::unique_ptr<kvapp::HttpFetcher> ownFetcher;
    kvapp::HttpFetcher* fetcher;
    {
        std::lock_guard<std::mutex> guard(gSettingsMutex);
        fetcher = gFetcher;
        if (!fetcher) {
            ownFetcher = std::make_unique<kvapp::CurlHttpFetcher>(gCaBundlePath);
            fetcher = ownFetcher.get();
        }
    }
    std::string why;
    bool result = true;
    if (fetcher->get(address, tmpPath, &why) != 0) {
        utl::syslog(utl::kLogErr, "%s: failed to retrieve content from %s.", kFn,
                    address.c_str());
        utl::syslog(utl::kLogDebug, "%s: %s", kFn, why.c_str());
        result = false;
    }
    // Each check runs only while result still holds. A failed get, an empty or missing temporary,
    // a refused file or a failed rename each leave the temporary to be unlinked below.
    if (result && (!fileSize(tmpPath, &size) || size <= 0)) result = false;
    if (result && accept && !accept(tmpPath)) result = false;
    if (result && ::rename(tmpPath.c_str(), pathOut.c_str()) != 0) result = false;
    if (!result) {
        utl::syslog(utl::kLogErr, "%s: removing invalid content file: %s", kFn, pathOut.c_str());
        ::unlink(tmpPath.c_str());
    }
    return result;
}

int KivoroUtils::getISO639Code(std::string& out) {
    out.clear();
    if (!desktop::userLanguageCode(&out)) {
        utl::syslog(utl::kLogErr, "%s: unable to get default 639 code",
                    "KivoroUtils::getISO639Code");
        return 0;
    }
    // The count includes a terminating zero, so "en" gives 3.
    return static_cast<int>(out.size()) + 1;
}

int KivoroUtils::getISO3166Code(std::string& out) {
    out.clear();
    if (!desktop::userCountryCode(&out)) {
        utl::syslog(utl::kLogErr, "%s: unable to get default 3166 code",
                    "KivoroUtils::getISO3166Code");
        return 0;
    }
    return static_cast<int>(out.size()) + 1;
}

// The streams are scoped so the compressor has finished writing into compressed before its size is
// read.
juce::MemoryBlock KivoroUtils::zlibBase64(const void* data, std::size_t size) {
    juce::MemoryBlock compressed;
    {
        juce::MemoryOutputStream sink(compressed, false);
        juce::GZIPCompressorOutputStream zip(sink, 9);
        if (size > 0) zip.write(data, size);
        zip.flush();
    }
    const std::size_t textLength = base64EncodedLength(compressed.getSize());
    // The block is zero-filled one byte longer than the text, and one more zero is appended after
    // it, so two zeros follow the base64 text.
    juce::MemoryBlock out(textLength + 1, true);
    base64Encode(static_cast<char*>(out.getData()), compressed.getData(), compressed.getSize());
    const char zero = 0;
    out.append(&zero, 1);
    return out;
}

void KivoroUtils::getCurrentTimeString(std::string& out) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[80];
    // strftime returns 0 when the text does not fit, which leaves out empty. A four-digit year
    // gives 16 characters.
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
    out.assign(buf, n);
}

bool KivoroUtils::isITunesInstalled() {
    static const char* kFn = "KivoroUtils::isITunesInstalled";
    // A running player window is enough. Only when none is found is the registry path read and the
    // file's existence tested.
    if (desktopWindows().findWindow("iTunes", "iTunes") != 0) return true;
    const std::string program = kvapp::readMachineRegString(kPlayerAppPathKey, "");
    if (program.empty()) {
        utl::syslog(utl::kLogErr, "%s: iTunes not found in registry.", kFn);
        return false;
    }
    if (::access(program.c_str(), F_OK) == 0) return true;
    utl::syslog(utl::kLogErr, "%s: iTunes not found at %s.", kFn, program.c_str());
    return false;
}

bool KivoroUtils::loadResourceStringByLanguage(unsigned id, int languageId, std::string& out) {
    static const char* kFn = "KivoroUtils::loadResourceStringByLanguage";
    std::u16string block;
    // String tables hold sixteen strings per block, with blocks numbered from 1. For example, id
    // 107 is in block 7 (107 / 16 + 1) at index 11 (107 % 16).
    if (!desktop::findStringBlock(id / 16 + 1, languageId, &block)) {
        utl::syslog(utl::kLogErr, "%s: string table resource not found for langid %d.", kFn,
                    languageId);
        return false;
    }
    // Sixteen entries, each a length and that many UTF-16 units; every
    // length is checked against what is left of the block.
    size_t pos = 0;
    for (unsigned index = 0; index < 16; ++index) {
        if (pos >= block.size()) return false;
        const size_t len = block[pos++];
        // pos is below the block size here, so the subtraction cannot wrap. A length running past
        // the end of the block ends the search with false.
        if (len > block.size() - pos) return false;
        if (index == id % 16) {
            // An empty entry counts as missing.
            if (len == 0) return false;
            out = utl::utf16_to_utf8(block.substr(pos, len));
            return true;
        }
        pos += len;
    }
    return false;
}
