#pragma once
// XpcomPageBridge: the main window's PageBridge over one page's bridge
// object (CKivoroXpcom). Any thread; the bridge object locks on its own.
// Borrows the bridge object, which the page owns and outlives this.
#include "app/window/page_bridge.h"

class CKivoroXpcom;

namespace kvapp {

class XpcomPageBridge final : public PageBridge {
public:
    explicit XpcomPageBridge(CKivoroXpcom& xpcom) : xpcom_(xpcom) {}
    bool sendMessage(const std::string& message, const std::string& payload) override;
    bool sendJSONMessage(const std::string& message, const std::string& json) override;
    bool popMessage(std::string* message, std::string* payload, std::string* channel) override;

    CKivoroXpcom& xpcom() { return xpcom_; }

private:
    CKivoroXpcom& xpcom_;
};

}  // namespace kvapp
