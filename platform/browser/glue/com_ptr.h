#pragma once
// An owning reference to a reference-counted interface: it adds a reference
// when it takes a pointer it was lent and releases it when it goes.
#include <cstddef>
#include <utility>

#include "platform/browser/xpcom/ns_core.h"

namespace xpc {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Shares a lent pointer: adds a reference.
    explicit ComPtr(T* lent) : p_(lent) {
        if (p_ != nullptr) p_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
    ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    ~ComPtr() { reset(); }

    ComPtr& operator=(const ComPtr& other) {
        ComPtr copy(other);
        std::swap(p_, copy.p_);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = other.p_;
            other.p_ = nullptr;
        }
        return *this;
    }

    // Takes over a reference the caller already holds.
    static ComPtr adopt(T* owned) {
        ComPtr ptr;
        ptr.p_ = owned;
        return ptr;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

    void reset() {
        T* old = p_;
        p_ = nullptr;
        if (old != nullptr) old->Release();
    }
    // Out parameter for a call that hands over a reference.
    T** receive() {
        reset();
        return &p_;
    }
    void** receiveVoid() { return reinterpret_cast<void**>(receive()); }
    // Gives the reference to the caller.
    T* forget() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T* p_ = nullptr;
};

// QueryInterface into a smart pointer.
template <class T, class U>
nsresult queryInterface(U* object, ComPtr<T>& out) {
    if (object == nullptr) {
        out.reset();
        return NS_ERROR_NULL_POINTER;
    }
    return object->QueryInterface(NS_GET_IID(T), out.receiveVoid());
}

}  // namespace xpc
