#pragma once
// The client site of the browser host: it forwards every call to the
// control's own site when it has one, and answers on its own otherwise.
//
// Threads: the main thread; the reference count is interlocked anyway.
// Ownership: reference counted; deletes itself at zero. Holds one
// reference on the inner site.
#include <atomic>

#include "platform/browser/control/ole.h"

namespace kvbrowser {

class CAxHostClientSite final : public ole::IOleClientSite {
public:
    CAxHostClientSite() = default;
    CAxHostClientSite(const CAxHostClientSite&) = delete;
    CAxHostClientSite& operator=(const CAxHostClientSite&) = delete;

    ole::HRESULT QueryInterface(const ole::GUID& iid, void** result) override;
    ole::ULONG AddRef() override;
    ole::ULONG Release() override;

    ole::HRESULT SaveObject() override;
    ole::HRESULT GetMoniker(uint32_t assign, uint32_t whichMoniker,
                            ole::IMoniker** result) override;
    ole::HRESULT GetContainer(ole::IOleContainer** result) override;
    ole::HRESULT ShowObject() override;
    ole::HRESULT OnShowWindow(bool show) override;
    ole::HRESULT RequestNewObjectLayout() override;

    // Takes a reference on the new site and releases the old one.
    void setInnerSite(ole::IOleClientSite* site);
    ole::IOleClientSite* innerSite() const { return inner_; }

private:
    ~CAxHostClientSite();

    std::atomic<ole::ULONG> refs_{0};
    ole::IOleClientSite* inner_ = nullptr;
};

}  // namespace kvbrowser
