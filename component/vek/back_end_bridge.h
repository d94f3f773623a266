#pragma once
// The service through which the program hands the component its back end.
// The back end is stored process-wide, for every request object made after.
//
// Threads: setBackEnd runs once at the program's start-up, before pages
// load; request objects read the pointer on the browser's main thread. The
// object's reference count is plain: all callers are on one thread at a time.
#include "component/api/vek_interfaces.h"
#include "component/vek/vek_log.h"

namespace vek {

// The stored back end, or null.
I_BackEndBridge* storedBackEnd();

class BackEndBridge final : public IBackEndBridge {
public:
    BackEndBridge();
    BackEndBridge(const BackEndBridge&) = delete;
    BackEndBridge& operator=(const BackEndBridge&) = delete;

    nsresult QueryInterface(const nsIID& iid, void** result) override;
    nsrefcnt AddRef() override;
    nsrefcnt Release() override;

    nsresult setBackEnd(I_BackEndBridge* backEnd) override;
    nsresult getBackEnd(I_BackEndBridge** backEnd) override;

private:
    ~BackEndBridge() = default;

    nsrefcnt refs_ = 0;
    LoggerPtr log_;
};

// The factory constructors of the module's two classes.
nsresult XpcomJsonRequestConstructor(nsISupports* outer, const nsIID& iid, void** result);
nsresult BackEndBridgeConstructor(nsISupports* outer, const nsIID& iid, void** result);

}  // namespace vek
