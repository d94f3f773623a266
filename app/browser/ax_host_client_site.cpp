/*
 * Wraps an inner client site and forwards each IOleClientSite call to it when one is set. With no
 * inner site, each call gives a fixed answer: failure for saving, not-implemented for moniker and
 * layout, no-interface for the container, and success for showing. The object counts its own
 * references and deletes itself when the count reaches zero. setInnerSite swaps the inner pointer,
 * taking the new reference before it releases the old one.
 */
#include "app/browser/ax_host_client_site.h"

namespace kvbrowser {

CAxHostClientSite::~CAxHostClientSite() {
    // Gives back the reference held on the inner site. The destructor is private, so this runs
    // only when Release brings the count to zero.
    setInnerSite(nullptr);
}

ole::HRESULT CAxHostClientSite::QueryInterface(const ole::GUID& iid, void** result) {
    if (result == nullptr) return ole::E_INVALIDARG;
    if (iid == ole::IUnknown::kIID || iid == ole::IOleClientSite::kIID) {
        AddRef();
        *result = static_cast<ole::IOleClientSite*>(this);
        return ole::S_OK;
    }
    *result = nullptr;
    return ole::E_NOINTERFACE;
}

ole::ULONG CAxHostClientSite::AddRef() {
    return ++refs_;
}

ole::ULONG CAxHostClientSite::Release() {
    const ole::ULONG left = --refs_;
    // Returns the count that was read before the delete, so no member is read after the object is
    // gone.
    if (left == 0) delete this;
    return left;
}

void CAxHostClientSite::setInnerSite(ole::IOleClientSite* site) {
    // The new site is referenced before the old one is released, so passing the current site again
    // never frees it in between.
    if (site != nullptr) site->AddRef();
    ole::IOleClientSite* old = inner_;
    inner_ = site;
    if (old != nullptr) old->Release();
}

ole::HRESULT CAxHostClientSite::SaveObject() {
    return inner_ != nullptr ? inner_->SaveObject() : ole::E_FAIL;
}

ole::HRESULT CAxHostClientSite::GetMoniker(uint32_t assign, uint32_t whichMoniker,
                                           ole::IMoniker** result) {
    if (inner_ != nullptr) return inner_->GetMoniker(assign, whichMoniker, result);
    // The out pointer is cleared, when one is given, so the caller never reads stale memory on the
    // not-implemented path.
    if (result != nullptr) *result = nullptr;
    return ole::E_NOTIMPL;
}

ole::HRESULT CAxHostClientSite::GetContainer(ole::IOleContainer** result) {
    if (inner_ != nullptr) return inner_->GetContainer(result);
    if (result != nullptr) *result = nullptr;
    return ole::E_NOINTERFACE;
}

ole::HRESULT CAxHostClientSite::ShowObject() {
    return inner_ != nullptr ? inner_->ShowObject() : ole::S_OK;
}

ole::HRESULT CAxHostClientSite::OnShowWindow(bool show) {
    return inner_ != nullptr ? inner_->OnShowWindow(show) : ole::S_OK;
}

ole::HRESULT CAxHostClientSite::RequestNewObjectLayout() {
    return inner_ != nullptr ? inner_->RequestNewObjectLayout() : ole::E_NOTIMPL;
}

}  // namespace kvbrowser
