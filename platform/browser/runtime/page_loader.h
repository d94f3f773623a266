#pragma once
// The engine's page loader. Loads run on the engine's main thread, where
// the page handler (the page-script host) runs the page.
//
// Threads: any. The handler is called on the engine's main thread only.
#include <mutex>
#include <string>
#include <vector>

#include "platform/browser/glue/com_ptr.h"
#include "platform/browser/glue/implements.h"
#include "platform/browser/runtime/ref_counted.h"
#include "platform/browser/xpcom/ns_interfaces.h"

namespace xre {

class PageLoader final : public xpc::Implements<kvIPageLoader> {
public:
    explicit PageLoader(nsIEventTarget* mainThread) : mainThread_(mainThread) {}

    nsresult LoadURI(const std::string& address, const std::string& bridgeName) override;
    nsresult Stop() override;
    nsresult SetPageHandler(kvIPageHandler* handler) override;
    nsresult GetHistory(std::vector<std::string>& addresses) override;

private:
    ~PageLoader() = default;
    xpc::ComPtr<kvIPageHandler> handler();

    xpc::ComPtr<nsIEventTarget> mainThread_;
    std::mutex mutex_;
    xpc::ComPtr<kvIPageHandler> handler_;  // guarded by mutex_
    std::vector<std::string> history_;     // guarded by mutex_
};

}  // namespace xre
