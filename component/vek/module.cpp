// The component library's entry point: the module with the component's two
// classes. NSGetModule is the only symbol the library exports.
#include "component/api/vek_interfaces.h"
#include "component/vek/back_end_bridge.h"
#include "platform/browser/glue/generic_module.h"
#include "platform/browser/glue/xpcom_glue.h"

namespace {

// Each entry maps a class ID and a contract ID to the factory constructor that creates that class.
const nsModuleComponentInfo kComponents[] = {
    {"XpcomJsonRequest", vek::kXpcomJsonRequestCid, vek::kXpcomJsonRequestContractId,
     vek::XpcomJsonRequestConstructor},
    {"BackEndBridge", vek::kBackEndBridgeCid, vek::kBackEndBridgeContractId,
     vek::BackEndBridgeConstructor},
};

// The count is derived from the array, so adding an entry needs no other change.
const nsModuleInfo kModuleInfo = {NS_MODULEINFO_VERSION, "\"XpcomJsonRequestModule\"", kComponents,
                                  sizeof kComponents / sizeof kComponents[0]};

}  // namespace

extern "C" __attribute__((visibility("default"))) nsresult NSGetModule(nsIComponentManager* compMgr,
                                                                       nsIFile*,
                                                                       nsIModule** result) {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    // The glue gets the component manager before the module is built.
    NS_InitComponentGlue(compMgr);
    const nsresult rv = NS_NewGenericModule2(&kModuleInfo, result);
    // Any failure to build the generic module is reported as NS_ERROR_OUT_OF_MEMORY.
    return NS_FAILED(rv) ? NS_ERROR_OUT_OF_MEMORY : NS_OK;
}
