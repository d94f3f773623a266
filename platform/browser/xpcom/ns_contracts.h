#pragma once
// Contract IDs of the services the browser runtime itself provides.
namespace xre {

constexpr const char* kPrefServiceContractId = "@kv-xre/preferences-service;1";
constexpr const char* kDirectoryServiceContractId = "@kv-xre/directory-service;1";
constexpr const char* kProxyObjectManagerContractId = "@kv-xre/proxy-object-manager;1";
constexpr const char* kMainThreadContractId = "@kv-xre/main-thread;1";
constexpr const char* kPageLoaderContractId = "@kv-xre/page-loader;1";

// Directory service property of the engine's application-registry folder.
constexpr const char* kAppRegistryDir = "AppRegD";
// Directory service property of the profile folder, once a provider gives one.
constexpr const char* kProfileDir = "ProfD";

}  // namespace xre

#define NS_PREFSERVICE_CONTRACTID (::xre::kPrefServiceContractId)
#define NS_DIRECTORY_SERVICE_CONTRACTID (::xre::kDirectoryServiceContractId)
#define NS_XPCOMPROXY_CONTRACTID (::xre::kProxyObjectManagerContractId)
