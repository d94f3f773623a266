/*
 * Records each requested address, then hands the load to the engine thread, where the current
 * handler unloads the old page and loads the new one; Stop unloads synchronously on that thread.
 * The handler is read under mutex_ each time a task runs, so SetPageHandler takes effect for tasks
 * already queued.
 */
#include "platform/browser/runtime/page_loader.h"

namespace xre {

xpc::ComPtr<kvIPageHandler> PageLoader::handler() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handler_;
}

nsresult PageLoader::LoadURI(const std::string& address, const std::string& bridgeName) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The address is recorded even if the dispatch below fails.
        history_.push_back(address);
    }
    // The task holds a reference, so the loader stays alive until its queued load has run.
    xpc::ComPtr<PageLoader> self(this);
    return mainThread_->Dispatch([self, address, bridgeName] {
        if (auto handler = self->handler()) {
            handler->UnloadPage();
            handler->LoadPage(address, bridgeName);
        }
    });
}

nsresult PageLoader::Stop() {
    xpc::ComPtr<PageLoader> self(this);
    return mainThread_->DispatchSync([self] {
        if (auto handler = self->handler()) handler->UnloadPage();
    });
}

nsresult PageLoader::SetPageHandler(kvIPageHandler* handler) {
    xpc::ComPtr<kvIPageHandler> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The previous handler is released when `old` is destroyed, after the lock is dropped.
        old = std::move(handler_);
        handler_ = xpc::ComPtr<kvIPageHandler>(handler);
    }
    return NS_OK;
}

nsresult PageLoader::GetHistory(std::vector<std::string>& addresses) {
    std::lock_guard<std::mutex> lock(mutex_);
    addresses = history_;
    return NS_OK;
}

}  // namespace xre
