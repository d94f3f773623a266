#pragma once
// The directory service: folders by name. It answers "AppRegD" itself (the
// engine's application-registry folder, <user data>/xre) and asks the
// registered providers for everything else, newest first.
//
// Threads: any; one mutex guards the provider list. Providers are asked
// outside the lock.
#include <mutex>
#include <vector>

#include "platform/browser/glue/com_ptr.h"
#include "platform/browser/glue/implements.h"
#include "platform/browser/runtime/ref_counted.h"
#include "platform/browser/xpcom/ns_interfaces.h"

namespace xre {

class DirectoryService final : public xpc::Implements<nsIProperties> {
public:
    DirectoryService() = default;

    void registerProvider(nsIDirectoryServiceProvider* provider);
    void clearProviders();

    nsresult Get(const char* property, const nsIID& iid, void** result) override;

private:
    ~DirectoryService() = default;

    std::mutex mutex_;
    std::vector<xpc::ComPtr<nsIDirectoryServiceProvider>> providers_;  // guarded by mutex_
};

// Gives the profile folder ("ProfD") once registered with the directory
// service; SetProfileDir creates the folder.
class ProfileDirProvider final : public nsIProfileDirServiceProvider {
    XRE_DECL_REFCOUNTING
public:
    explicit ProfileDirProvider(DirectoryService* service) : service_(service) {}

    nsresult QueryInterface(const nsIID& iid, void** result) override;
    nsresult GetFile(const char* property, bool* persistent, nsIFile** result) override;
    nsresult Register() override;
    nsresult SetProfileDir(nsIFile* profileDir) override;

private:
    ~ProfileDirProvider() = default;

    xpc::ComPtr<DirectoryService> service_;
    std::mutex mutex_;
    std::string profileDir_;  // guarded by mutex_
};

}  // namespace xre
