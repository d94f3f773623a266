#pragma once
// The small core of the component object model that the player's automation
// interface is built on: interface identifiers, IUnknown with reference
// counting and interface queries, and ComPtr, an owner of one reference.
//
// Objects count their references atomically, so references may be taken and
// given back on any thread; the object deletes itself at the last Release.
#include <cstdint>
#include <utility>

#include "platform/player/hresult.h"

namespace kv::player {

struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

constexpr bool operator==(const Guid& a, const Guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i]) return false;
    return true;
}
constexpr bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }

class IUnknown {
public:
    static constexpr Guid kIid{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

    // On success *out holds a new reference of the asked interface; on
    // failure (E_NOINTERFACE) *out is null.
    virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    // Objects are deleted through Release only.
    virtual ~IUnknown() = default;
};

// Owns one reference of a T (an interface derived from IUnknown).
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }

    // Takes over a reference the caller already owns.
    static ComPtr adopt(T* p) {
        ComPtr result;
        result.p_ = p;
        return result;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // Gives up the reference held and returns the slot for an out-argument.
    T** put() {
        reset();
        return &p_;
    }
    void reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }
    // Hands the reference to the caller.
    T* detach() { return std::exchange(p_, nullptr); }

private:
    T* p_ = nullptr;
};

// Asks `from` for interface To; a null `from` gives E_POINTER.
template <typename To, typename From>
HRESULT queryInterface(From* from, ComPtr<To>* out) {
    if (from == nullptr) return kE_POINTER;
    void* raw = nullptr;
    const HRESULT hr = from->QueryInterface(To::kIid, &raw);
    *out = ComPtr<To>::adopt(succeeded(hr) ? static_cast<To*>(raw) : nullptr);
    return hr;
}

}  // namespace kv::player
