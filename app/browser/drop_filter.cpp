/*
 * Keeps the allowed extensions and the last drop's accepted paths behind one mutex. Each public
 * method locks and then calls a *Locked helper, which assumes the lock is already held; this lets
 * accept test many paths under a single lock. Both the set entries and the extension taken from a
 * path are lower-cased before they are compared.
 */
#include "app/browser/drop_filter.h"

#include <pcrecpp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace kvbrowser {
namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

DropFilter& DropFilter::instance() {
    static DropFilter filter;
    return filter;
}

void DropFilter::loadAllowedExtensions(const std::string& allowedDropFilesSetting) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The set is empty only before the first load or after resetForTesting, so building a new host
    // does not re-read the setting.
    if (!extensions_.empty()) return;
    extensions_ = {"mp3", "m4a", "aac"};
    // Each run of letters, digits and underscores is one extension. For example, "FLAC, wav;.ogg"
    // adds "flac", "wav" and "ogg".
    pcrecpp::RE word("([a-zA-Z0-9_]+)", pcrecpp::UTF8());
    pcrecpp::StringPiece input(allowedDropFilesSetting);
    std::string match;
    while (word.FindAndConsume(&input, &match)) extensions_.insert(lowerCase(match));
}

bool DropFilter::hasAllowedExtensionLocked(const std::string& path) const {
    // The greedy ".*" backs up to the last dot, and the lazy group stops before the trailing
    // spaces. For example, "a.b.MP3 " captures "MP3", which is then lower-cased to "mp3". A path
    // with no dot does not match.
    static const pcrecpp::RE extension("\\s*.*\\.(.*?)\\s*$", pcrecpp::UTF8());
    std::string found;
    return extension.PartialMatch(path, &found) && extensions_.count(lowerCase(found)) != 0;
}

bool DropFilter::isAllowedLocked(const std::string& path) const {
    if (hasAllowedExtensionLocked(path)) return true;
    // A folder is taken whole: the clean-up's drop thread looks for the
    // music inside it. Without this, dragging a library's folder onto the
    // window would silently do nothing.
    std::error_code ec;
    // With the error_code overload, a missing or unreadable path gives false instead of throwing.
    return std::filesystem::is_directory(path, ec);
}

bool DropFilter::isAllowed(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return isAllowedLocked(path);
}

bool DropFilter::hasAllowedExtension(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hasAllowedExtensionLocked(path);
}

bool DropFilter::accept(const std::vector<std::string>& paths) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The list is cleared even when nothing passes, so a drop made only of refused files leaves an
    // empty list.
    accepted_.clear();
    for (const std::string& path : paths)
        if (isAllowedLocked(path)) accepted_.push_back(path);
    return !accepted_.empty();
}

std::vector<std::string> DropFilter::acceptedFiles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

void DropFilter::clearAccepted() {
    std::lock_guard<std::mutex> lock(mutex_);
    accepted_.clear();
}

std::set<std::string> DropFilter::allowedExtensions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return extensions_;
}

void DropFilter::resetForTesting() {
    std::lock_guard<std::mutex> lock(mutex_);
    extensions_.clear();
    accepted_.clear();
}

std::vector<std::string> getAcceptedDropFiles() {
    return DropFilter::instance().acceptedFiles();
}

}  // namespace kvbrowser
