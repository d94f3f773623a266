/*
 * Resolves folder names to nsIFile objects. DirectoryService::Get answers the application-registry
 * name itself and otherwise asks its providers. ProfileDirProvider is one such provider: it
 * creates and then serves a single profile folder, and joins the service it was built with when
 * Register is called. Its GetFile fails until SetProfileDir succeeds. Both classes copy their
 * guarded state under their mutex and do the slow work after releasing it.
 */
#include "platform/browser/runtime/directory_service.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/browser/glue/native_names.h"
#include "platform/browser/runtime/local_file.h"
#include "platform/browser/xpcom/ns_contracts.h"

namespace xre {
namespace {

// Creates each ancestor and then the path itself with mode 0700; for "/a/b" it makes "/a", then
// "/a/b". The search starts at index 1 so the leading slash never yields an empty prefix. EEXIST
// counts as success, so folders that already exist are passed over.
bool makeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

}  // namespace

void DirectoryService::registerProvider(nsIDirectoryServiceProvider* provider) {
    std::lock_guard<std::mutex> lock(mutex_);
    providers_.emplace_back(provider);
}

void DirectoryService::clearProviders() {
    // The list is swapped out under the lock, so the providers are released when `old` is
    // destroyed, after the lock is dropped.
    std::vector<xpc::ComPtr<nsIDirectoryServiceProvider>> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old.swap(providers_);
    }
}

nsresult DirectoryService::Get(const char* property, const nsIID& iid, void** result) {
    if (property == nullptr || result == nullptr) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    xpc::ComPtr<nsIFile> file;
    if (std::strcmp(property, kAppRegistryDir) == 0) {
        const nsresult rv = LocalFile::create(userDataFolder() + "/xre", file.receive());
        if (NS_FAILED(rv)) return rv;
    } else {
        std::vector<xpc::ComPtr<nsIDirectoryServiceProvider>> providers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            providers = providers_;
        }
        // Walks from the back, so the most recently registered provider is asked first, and stops
        // at the first one that sets `file`. A provider's return code is not checked; only whether
        // it produced a file matters.
        for (auto it = providers.rbegin(); it != providers.rend() && !file; ++it) {
            bool persistent = false;
            (*it)->GetFile(property, &persistent, file.receive());
        }
        if (!file) return NS_ERROR_FAILURE;
    }
    return file->QueryInterface(iid, result);
}

nsresult ProfileDirProvider::QueryInterface(const nsIID& iid, void** result) {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    if (answerInterface<nsIProfileDirServiceProvider>(this, iid, result) ||
        answerInterface<nsIDirectoryServiceProvider>(this, iid, result) ||
        answerInterface<nsISupports>(this, iid, result))
        return NS_OK;
    *result = nullptr;
    return NS_ERROR_NO_INTERFACE;
}

nsresult ProfileDirProvider::GetFile(const char* property, bool* persistent, nsIFile** result) {
    if (property == nullptr || persistent == nullptr || result == nullptr)
        return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dir = profileDir_;
    }
    // Fails for any other property and before SetProfileDir has stored a folder.
    if (std::strcmp(property, kProfileDir) != 0 || dir.empty()) return NS_ERROR_FAILURE;
    *persistent = true;
    return LocalFile::create(dir, result);
}

nsresult ProfileDirProvider::Register() {
    // Each call appends another entry; the service keeps no check for duplicates.
    service_->registerProvider(this);
    return NS_OK;
}

nsresult ProfileDirProvider::SetProfileDir(nsIFile* profileDir) {
    // A null file, or one whose path cannot be read, gives "", reported as a null pointer.
    const std::string path = pathOf(profileDir);
    if (path.empty()) return NS_ERROR_NULL_POINTER;
    // The folders are made before the path is stored, so a failure leaves the previous profile
    // folder in effect.
    if (!makeFolders(path)) return NS_ERROR_FAILURE;
    std::lock_guard<std::mutex> lock(mutex_);
    profileDir_ = path;
    return NS_OK;
}

}  // namespace xre
