/*
 * Keeps an absolute path as a string; only Exists consults the filesystem, and create is the only
 * way to build one, handing the caller one reference.
 */
#include "platform/browser/runtime/local_file.h"

#include <sys/stat.h>

#include <new>

namespace xre {

nsresult LocalFile::create(const std::string& path, nsIFile** result) {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    if (path.empty() || path[0] != '/') return NS_ERROR_FILE_UNRECOGNIZED_PATH;
    std::string clean = path;
    while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    auto* file = new (std::nothrow) LocalFile(clean);
    if (file == nullptr) return NS_ERROR_OUT_OF_MEMORY;
    file->AddRef();
    *result = file;
    return NS_OK;
}

nsresult LocalFile::GetNativePath(nsACString& path) {
    path = path_;
    return NS_OK;
}

nsresult LocalFile::AppendNative(const nsACString& name) {
    // Takes exactly one name component, so the path cannot climb with "..", gain extra levels, or
    // be cut short by a NUL byte.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return NS_ERROR_FILE_UNRECOGNIZED_PATH;
    // Under the root the name is appended directly, giving "/name" rather than "//name".
    if (path_ != "/") path_ += "/";
    path_ += name;
    return NS_OK;
}

nsresult LocalFile::Clone(nsIFile** result) {
    return create(path_, result);
}

nsresult LocalFile::Exists(bool* exists) {
    if (exists == nullptr) return NS_ERROR_NULL_POINTER;
    struct stat info {};
    *exists = ::stat(path_.c_str(), &info) == 0;
    return NS_OK;
}

std::string pathOf(nsIFile* file) {
    nsACString path;
    if (file == nullptr || NS_FAILED(file->GetNativePath(path))) return std::string();
    return path;
}

}  // namespace xre
