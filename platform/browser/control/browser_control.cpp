/*
 * Builds controls that record each call of their custom interface, as a vtable slot number and its
 * UTF-16 arguments, into one ControlRecorder that all controls of a factory share. A null text
 * argument is recorded as empty. When loadPagesInEngine is set, Navigate asks the page loader
 * service to load the address under the bridge name that Init stored, and Terminate asks it to
 * stop. Each object starts with no references: its creator adds the first one, and the last
 * Release deletes it. A control holds one reference to its client site, initially a DefaultSite.
 */
#include "platform/browser/control/browser_control.h"

#include <atomic>
#include <new>

#include "platform/browser/glue/strings.h"
#include "platform/browser/glue/xpcom_glue.h"
#include "platform/browser/xpcom/ns_contracts.h"

namespace ole {

void ControlRecorder::record(ControlCall call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<ControlCall> ControlRecorder::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy is returned under the lock, so a caller can go through it while other threads keep
    // recording.
    return calls_;
}

std::vector<ControlCall> ControlRecorder::callsOf(int method) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ControlCall> out;
    // Calls keep the order in which they were recorded, so the result lists one method's calls
    // from oldest to newest.
    for (const ControlCall& call : calls_)
        if (call.method == method) out.push_back(call);
    return out;
}

namespace {

std::u16string text(const char16_t* value) {
    return value != nullptr ? value : u"";
}

// The site the control starts with: answers everything with success.
class DefaultSite final : public IOleClientSite {
public:
    HRESULT QueryInterface(const GUID& iid, void** result) override {
        if (result == nullptr) return E_POINTER;
        // Only IUnknown and IOleClientSite are answered; every other ID gets E_NOINTERFACE and a
        // null result.
        if (iid == IOleClientSite::kIID || iid == IUnknown::kIID) {
            AddRef();
            *result = static_cast<IOleClientSite*>(this);
            return S_OK;
        }
        *result = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT SaveObject() override { return S_OK; }
    // Both arguments are ignored; the out pointer is cleared when given, so a caller never reads
    // an uninitialized interface.
    HRESULT GetMoniker(uint32_t, uint32_t, IMoniker** result) override {
        if (result != nullptr) *result = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetContainer(IOleContainer** result) override {
        if (result != nullptr) *result = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(bool) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return S_OK; }

private:
    // The destructor is private, so the site can only be destroyed through Release reaching zero.
    ~DefaultSite() = default;
    std::atomic<ULONG> refs_{0};
};

class StandInControl final : public IKivoroBrowserControl, public IOleObject {
public:
    StandInControl(StandInControlOptions options, std::shared_ptr<ControlRecorder> recorder)
        : options_(options), recorder_(std::move(recorder)), site_(new DefaultSite) {
        // This reference to the DefaultSite belongs to the control and is released by
        // SetClientSite or by the destructor.
        site_->AddRef();
    }

    HRESULT QueryInterface(const GUID& iid, void** result) override {
        if (result == nullptr) return E_POINTER;
        IUnknown* found = nullptr;
        // With withoutCustomInterface set, the custom ID falls through both later tests and ends
        // as E_NOINTERFACE, as for an unknown ID.
        if (iid == IKivoroBrowserControl::kIID && !options_.withoutCustomInterface)
            found = static_cast<IKivoroBrowserControl*>(this);
        else if (iid == IOleObject::kIID)
            found = static_cast<IOleObject*>(this);
        else if (iid == IUnknown::kIID)
            found = static_cast<IOleObject*>(this);
        *result = found;
        if (found == nullptr) return E_NOINTERFACE;
        found->AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT Init(const char16_t* bridgeName, const char16_t* devDirectory,
                 const char16_t* devLogDirectory) override {
        // The bridge name is kept in UTF-8 because Navigate passes it to LoadURI.
        bridgeName_ = xpc::utf16ToUtf8(bridgeName);
        recorder_->record({9, {text(bridgeName), text(devDirectory), text(devLogDirectory)}});
        return S_OK;
    }
    HRESULT SetRuntimeDirectory(const char16_t* directory) override {
        recorder_->record({10, {text(directory)}});
        return S_OK;
    }
    HRESULT Navigate(const char16_t* address) override {
        recorder_->record({11, {text(address)}});
        // The call is recorded before any load, and S_OK is returned even when the page loader
        // service cannot be obtained.
        if (options_.loadPagesInEngine) {
            xpc::ComPtr<kvIPageLoader> loader;
            if (NS_SUCCEEDED(xpc::getService(xre::kPageLoaderContractId, loader)))
                loader->LoadURI(xpc::utf16ToUtf8(address), bridgeName_);
        }
        return S_OK;
    }
    HRESULT Terminate() override {
        recorder_->record({12, {}});
        if (options_.loadPagesInEngine) {
            xpc::ComPtr<kvIPageLoader> loader;
            if (NS_SUCCEEDED(xpc::getService(xre::kPageLoaderContractId, loader))) loader->Stop();
        }
        return S_OK;
    }
    HRESULT Method13() override { return recordPlain(13); }
    HRESULT Method14() override { return recordPlain(14); }
    HRESULT Method15() override { return recordPlain(15); }
    HRESULT Method16() override { return recordPlain(16); }
    HRESULT Method17(const char16_t* argument) override {
        recorder_->record({17, {text(argument)}});
        return S_OK;
    }
    HRESULT Method18(const char16_t* argument) override {
        recorder_->record({18, {text(argument)}});
        return S_OK;
    }

    HRESULT SetClientSite(IOleClientSite* site) override {
        // The new site gets its reference before the old one is released, so passing the current
        // site again cannot drop its count to zero.
        if (site != nullptr) site->AddRef();
        if (site_ != nullptr) site_->Release();
        site_ = site;
        return S_OK;
    }
    HRESULT GetClientSite(IOleClientSite** result) override {
        if (result == nullptr) return E_POINTER;
        *result = site_;
        // The caller receives its own reference, or a null pointer after SetClientSite(nullptr).
        if (site_ != nullptr) site_->AddRef();
        return S_OK;
    }

private:
    ~StandInControl() {
        if (site_ != nullptr) site_->Release();
    }
    HRESULT recordPlain(int method) {
        recorder_->record({method, {}});
        return S_OK;
    }

    const StandInControlOptions options_;
    std::shared_ptr<ControlRecorder> recorder_;
    IOleClientSite* site_;  // owned reference; main thread only
    std::string bridgeName_;
    std::atomic<ULONG> refs_{0};
};

}  // namespace

StandInControlFactory::StandInControlFactory(StandInControlOptions options)
    : options_(options), recorder_(std::make_shared<ControlRecorder>()) {}

HRESULT StandInControlFactory::CreateControl(const GUID& clsid, IUnknown** result) {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    // A failCreation factory answers exactly like an unknown class ID, with a null result.
    if (clsid != kBrowserControlClsid || options_.failCreation) return REGDB_E_CLASSNOTREG;
    auto* control = new (std::nothrow) StandInControl(options_, recorder_);
    if (control == nullptr) return E_FAIL;
    IUnknown* unknown = static_cast<IOleObject*>(control);
    // The control starts with no references, so this AddRef is the single reference handed to the
    // caller.
    unknown->AddRef();
    *result = unknown;
    return S_OK;
}

}  // namespace ole
