#pragma once
// Reference counting and QueryInterface for an object of one interface I
// (whose only base is nsISupports). Thread-safe; the object deletes itself
// when the last reference goes, unless a derived class says otherwise in
// lastReleased().
#include <atomic>

#include "platform/browser/xpcom/ns_core.h"

namespace xpc {

template <class I>
class Implements : public I {
public:
    nsresult QueryInterface(const nsIID& iid, void** result) override {
        if (result == nullptr) return NS_ERROR_NULL_POINTER;
        if (iid == NS_GET_IID(I) || iid == NS_GET_IID(nsISupports)) {
            AddRef();
            *result = static_cast<I*>(this);
            return NS_OK;
        }
        *result = nullptr;
        return NS_ERROR_NO_INTERFACE;
    }
    nsrefcnt AddRef() override { return ++refs_; }
    nsrefcnt Release() override {
        const nsrefcnt left = --refs_;
        if (left == 0) lastReleased();
        return left;
    }

protected:
    Implements() = default;
    virtual ~Implements() = default;
    // Called once when the last reference has gone; deletes the object.
    virtual void lastReleased() { delete this; }

private:
    std::atomic<nsrefcnt> refs_{0};
};

}  // namespace xpc
