#pragma once
// Which dropped files the program takes: the allowed extensions ("mp3",
// "m4a", "aac" and the words of the user setting "AllowedDropFiles") and
// folders, and the list of the paths accepted by the last drop. The files
// that the clean-up finds inside a dropped folder are judged by the same
// extensions.
//
// Threads: the browser host fills and replaces on the main thread; the
// clean-up controller reads the accepted list on the thread that handles
// notification 288 and judges the files of dropped folders on its drop
// thread. One lock guards the set and the list; readers get a copy taken
// under it, never the list itself.
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kvbrowser {

class DropFilter {
public:
    // The process-wide filter.
    static DropFilter& instance();

    DropFilter() = default;
    DropFilter(const DropFilter&) = delete;
    DropFilter& operator=(const DropFilter&) = delete;

    // Fills the extension set while it is empty; later calls change nothing.
    void loadAllowedExtensions(const std::string& allowedDropFilesSetting);
    // The extension is the text after the path's last dot, without trailing
    // white space, in lower case. An existing folder is allowed whatever its
    // name.
    bool isAllowed(const std::string& path) const;
    // The path's extension (as above) is allowed; folders are not looked at.
    bool hasAllowedExtension(const std::string& path) const;
    // Replaces the accepted list with the allowed paths, in the order given;
    // true when at least one was accepted.
    bool accept(const std::vector<std::string>& paths);
    // A copy of the accepted list.
    std::vector<std::string> acceptedFiles() const;
    // Forgets the accepted list (the host goes).
    void clearAccepted();
    std::set<std::string> allowedExtensions() const;
    // Forgets the extensions too, so a test can load them again.
    void resetForTesting();

private:
    bool isAllowedLocked(const std::string& path) const;
    bool hasAllowedExtensionLocked(const std::string& path) const;

    mutable std::mutex mutex_;
    std::set<std::string> extensions_;   // guarded by mutex_
    std::vector<std::string> accepted_;  // guarded by mutex_
};

// The accepted list of the process-wide filter, as a copy.
std::vector<std::string> getAcceptedDropFiles();

}  // namespace kvbrowser
