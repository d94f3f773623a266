/*
 * Keeps the program's back end in one process-wide atomic pointer that every BackEndBridge
 * instance sets and reads, so request objects made later find it through storedBackEnd(). Also
 * supplies the factory constructors of both classes; each takes a temporary reference around
 * QueryInterface and leaves the caller holding the only reference on success.
 */
#include "component/vek/back_end_bridge.h"

#include <atomic>
#include <new>

#include "component/vek/xpcom_json_request.h"

namespace vek {
namespace {

// Shared by all instances: null until setBackEnd, and setBackEnd(nullptr) clears it again.
std::atomic<I_BackEndBridge*> gBackEnd{nullptr};

template <class T>
nsresult construct(nsISupports* outer, const nsIID& iid, void** result) {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    if (outer != nullptr) return NS_ERROR_NO_AGGREGATION;
    // nothrow new, so an allocation failure becomes NS_ERROR_OUT_OF_MEMORY instead of an
    // exception.
    T* object = new (std::nothrow) T;
    if (object == nullptr) return NS_ERROR_OUT_OF_MEMORY;
    // The count goes from 0 to 1 here. A successful QueryInterface raises it to 2 and Release
    // brings it back to 1 for the caller. On failure Release takes it to 0 and deletes the object.
    object->AddRef();
    const nsresult rv = object->QueryInterface(iid, result);
    object->Release();
    return rv;
}

}  // namespace

I_BackEndBridge* storedBackEnd() {
    return gBackEnd.load();
}

BackEndBridge::BackEndBridge() : log_(makeLogger("BEB")) {}

nsresult BackEndBridge::QueryInterface(const nsIID& iid, void** result) {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    // Both IIDs hand out the same IBackEndBridge pointer, so the object's nsISupports identity is
    // that base.
    if (iid == NS_GET_IID(IBackEndBridge) || iid == NS_GET_IID(nsISupports)) {
        AddRef();
        *result = static_cast<IBackEndBridge*>(this);
        return NS_OK;
    }
    *result = nullptr;
    return NS_ERROR_NO_INTERFACE;
}

nsrefcnt BackEndBridge::AddRef() {
    return ++refs_;
}

nsrefcnt BackEndBridge::Release() {
    const nsrefcnt left = --refs_;
    if (left == 0) delete this;
    return left;
}

nsresult BackEndBridge::setBackEnd(I_BackEndBridge* backEnd) {
    *log_ << "\tVEK v. " << kVersion << "\n" << Log::flush;
    *log_ << "Setting Back End Bridge: " << static_cast<const void*>(backEnd) << '\n' << Log::flush;
    gBackEnd.store(backEnd);
    return NS_OK;
}

nsresult BackEndBridge::getBackEnd(I_BackEndBridge** backEnd) {
    if (backEnd == nullptr) return NS_ERROR_NULL_POINTER;
    *backEnd = gBackEnd.load();
    // Only a stored back end is logged; a null one is still returned with NS_OK.
    if (*backEnd != nullptr)
        *log_ << "Getting Back End Bridge: " << static_cast<const void*>(*backEnd) << '\n'
              << Log::flush;
    return NS_OK;
}

nsresult XpcomJsonRequestConstructor(nsISupports* outer, const nsIID& iid, void** result) {
    return construct<XpcomJsonRequest>(outer, iid, result);
}

nsresult BackEndBridgeConstructor(nsISupports* outer, const nsIID& iid, void** result) {
    return construct<BackEndBridge>(outer, iid, result);
}

}  // namespace vek
