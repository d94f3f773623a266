#pragma once
// The base of a proxy stub: an object of interface I whose calls run on an
// event target instead of the caller's thread. A stub for one interface
// derives from it and forwards each method with forward().
//
// Threads: the stub may be called and released from any thread. The real
// object is only called, and released, on the target thread (or on the
// caller's thread once the target has stopped taking tasks, when nothing
// else can run there). Arguments of an asynchronous call must be copied
// into the task: the caller's memory may be gone when it runs.
#include <functional>

#include "platform/browser/glue/implements.h"
#include "platform/browser/xpcom/ns_interfaces.h"

namespace xpc {

template <class I>
class ProxyStubBase : public Implements<I> {
protected:
    // Takes a reference on both.
    ProxyStubBase(I* real, nsIEventTarget* target, int32_t proxyType)
        : real_(real), target_(target), synchronous_(proxyType == NS_PROXY_SYNC) {
        real_->AddRef();
        target_->AddRef();
    }
    ~ProxyStubBase() override = default;

    // Runs call(real) on the target: waits for it when synchronous, else
    // queues it and answers at once.
    nsresult forward(std::function<nsresult(I*)> call) {
        if (synchronous_) {
            nsresult result = NS_ERROR_FAILURE;
            I* real = real_;
            const nsresult rv = target_->DispatchSync([&] { result = call(real); });
            return NS_FAILED(rv) ? rv : result;
        }
        this->AddRef();  // the queued call keeps the stub, and with it the real object
        const nsresult rv = target_->Dispatch([this, call] {
            call(real_);
            this->Release();
        });
        if (NS_FAILED(rv)) this->Release();
        return rv;
    }

private:
    // The real object is released on the target thread.
    void lastReleased() override {
        I* real = real_;
        nsIEventTarget* target = target_;
        delete this;
        bool onTarget = false;
        target->IsOnCurrentThread(&onTarget);
        if (onTarget || NS_FAILED(target->Dispatch([real] { real->Release(); }))) real->Release();
        target->Release();
    }

    I* const real_;
    nsIEventTarget* const target_;
    const bool synchronous_;
};

}  // namespace xpc
