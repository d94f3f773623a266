#pragma once
// The few COM interfaces that hosting the browser control involves: the
// client site the host offers, the control's object interface and the
// control's custom interface. Identifiers reuse the runtime's 128-bit ID.
#include <cstdint>

#include "platform/browser/xpcom/ns_core.h"

namespace ole {

using HRESULT = int32_t;
using ULONG = uint32_t;
using GUID = nsID;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}

class IUnknown {
public:
    static constexpr GUID kIID = {
        0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT QueryInterface(const GUID& iid, void** result) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

class IMoniker : public IUnknown {
protected:
    ~IMoniker() = default;
};

class IOleContainer : public IUnknown {
protected:
    ~IOleContainer() = default;
};

class IOleClientSite : public IUnknown {
public:
    static constexpr GUID kIID = {
        0x00000118, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT SaveObject() = 0;
    virtual HRESULT GetMoniker(uint32_t assign, uint32_t whichMoniker, IMoniker** result) = 0;
    virtual HRESULT GetContainer(IOleContainer** result) = 0;
    virtual HRESULT ShowObject() = 0;
    virtual HRESULT OnShowWindow(bool show) = 0;
    virtual HRESULT RequestNewObjectLayout() = 0;

protected:
    ~IOleClientSite() = default;
};

// The part of the object interface that the host uses.
class IOleObject : public IUnknown {
public:
    static constexpr GUID kIID = {
        0x00000112, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
    virtual HRESULT GetClientSite(IOleClientSite** result) = 0;

protected:
    ~IOleObject() = default;
};

}  // namespace ole
