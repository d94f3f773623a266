#pragma once
// Thread-safe reference counting for the runtime's own objects.
#include <atomic>

#include "platform/browser/xpcom/ns_core.h"

namespace xre {

// Implements AddRef and Release; the class declares a private destructor and
// QueryInterface itself.
#define XRE_DECL_REFCOUNTING           \
public:                                \
    nsrefcnt AddRef() override {       \
        return ++refs_;                \
    }                                  \
    nsrefcnt Release() override {      \
        const nsrefcnt left = --refs_; \
        if (left == 0) delete this;    \
        return left;                   \
    }                                  \
                                       \
private:                               \
    std::atomic<nsrefcnt> refs_{0};

// QueryInterface answer for one interface the object implements.
template <class I, class Object>
bool answerInterface(Object* object, const nsIID& iid, void** result) {
    if (iid != NS_GET_IID(I)) return false;
    I* as = static_cast<I*>(object);
    as->AddRef();
    *result = as;
    return true;
}

}  // namespace xre
