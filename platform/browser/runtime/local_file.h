#pragma once
// A file or folder by absolute POSIX path.
#include <string>

#include "platform/browser/glue/implements.h"
#include "platform/browser/runtime/ref_counted.h"
#include "platform/browser/xpcom/ns_interfaces.h"

namespace xre {

class LocalFile final : public xpc::Implements<nsIFile> {
public:
    // A relative or empty path gives NS_ERROR_FILE_UNRECOGNIZED_PATH.
    static nsresult create(const std::string& path, nsIFile** result);

    nsresult GetNativePath(nsACString& path) override;
    nsresult AppendNative(const nsACString& name) override;
    nsresult Clone(nsIFile** result) override;
    nsresult Exists(bool* exists) override;

private:
    explicit LocalFile(std::string path) : path_(std::move(path)) {}
    ~LocalFile() = default;

    std::string path_;  // set on the creating thread; callers do not share a file
};

// The path of a file object, or "" for null.
std::string pathOf(nsIFile* file);

}  // namespace xre
