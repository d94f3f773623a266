/*
 * Keeps every page's endpoint in one registry and moves messages between a page's browser-side
 * messenger and its owning CKivoroXpcom. Incoming messages are traced, with private payloads
 * hidden, and queued with the owner; outgoing ones go through toMozilla to the linked messenger.
 * The registry and each endpoint's messenger are read and changed only under the bridge lock,
 * which registration, lookup, linking, forgetting and delivery all take.
 */
#include "app/bridge/mozz_xpcom.h"

#include <algorithm>
#include <vector>

#include "app/bridge/bridge_lock.h"
#include "app/bridge/bridge_trace.h"
#include "app/bridge/channel.h"
#include "app/bridge/kivoro_xpcom.h"
#include "app/json/page_text.h"

namespace {

// Endpoints in creation order; bridge lock. Never destroyed, so that
// objects with static lifetime may still leave it at exit.
std::vector<MozzXpcom*>& registry() {
    static auto* endpoints = new std::vector<MozzXpcom*>;
    return *endpoints;
}

}  // namespace

MozzXpcom::MozzXpcom(const juce::String& name, CKivoroXpcom& owner) : name_(name), owner_(owner) {
    BridgeLockGuard lock(BridgeLock::instance());
    registry().push_back(this);
}

MozzXpcom::~MozzXpcom() {
    BridgeLockGuard lock(BridgeLock::instance());
    auto& endpoints = registry();
    // Removes every entry equal to this endpoint, then unlinks its channels while the lock is
    // still held, so no lookup can find it in between.
    endpoints.erase(std::remove(endpoints.begin(), endpoints.end(), this), endpoints.end());
    Channel::unlinkAll(this);
}

bool MozzXpcom::SendToMozilla(const juce::String& message, const juce::String& payload) {
    if (bridgetrace::enabled())
        bridgetrace::Line("MozzXpcom::SendToMozilla")
            << "'" << pagetext::loggable(message) << "', '" << pagetext::loggable(payload) << "'";
    // Always true; only toMozilla knows whether a messenger was linked.
    toMozilla(message, payload);
    return true;
}

bool MozzXpcom::RcvFromMozilla(juce::String&, juce::String&) { return false; }

void MozzXpcom::fromMozilla(const juce::String& message, const juce::String& payload) {
    if (bridgetrace::enabled()) {
        bridgetrace::Line line("MozzXpcom::fromMozilla");
        line << "msg: '" << pagetext::loggable(message) << "', payload: ";
        if (pagetext::isPrivate(payload))
            line << pagetext::kPrivateMessage;
        else
            line << "'" << payload << "'";
    }
    owner_.pushReceived(XpcomMessage{message, payload, name_});
}

void MozzXpcom::toMozilla(const juce::String& message, const juce::String& payload) {
    // Held through sendMessage, so forgetMessenger cannot clear the messenger while a delivery is
    // using it.
    BridgeLockGuard lock(BridgeLock::instance());
    if (bridgetrace::enabled())
        bridgetrace::Line("MozzXpcom::toMozilla")
            << (messenger_ == nullptr ? "Trying to send to XPCOM: '" : "Sending to XPCOM: '")
            << pagetext::loggable(message) << "', '" << pagetext::loggable(payload) << "'";
    if (messenger_ == nullptr) return;
    char* answer = messenger_->sendMessage(message.toRawUTF8(), payload.toRawUTF8(), nullptr);
    // The messenger's reply is freed with delete[] without being read.
    delete[] answer;
}

void MozzXpcom::setToMozillaMessenger(I_Messenger* messenger) {
    if (bridgetrace::enabled())
        bridgetrace::Line("MozzXpcom::setToMozillaMessenger")
            << "messenger: " << static_cast<const void*>(messenger);
    BridgeLockGuard lock(BridgeLock::instance());
    messenger_ = messenger;
}

I_Messenger* MozzXpcom::getToMozillaMessenger() const {
    BridgeLockGuard lock(BridgeLock::instance());
    return messenger_;
}

void MozzXpcom::forgetMessenger(I_Messenger* messenger) {
    BridgeLockGuard lock(BridgeLock::instance());
    // Only the linked messenger is cleared, so closing an older messenger leaves a newer link in
    // place.
    if (messenger_ == messenger)
        messenger_ = nullptr;
}

std::unique_ptr<MozzXpcom> createMozzXpcom(const juce::String& name, CKivoroXpcom& owner) {
    return std::make_unique<MozzXpcom>(name, owner);
}

MozzXpcom* findMozzXpcom(const juce::String& name) {
    BridgeLockGuard lock(BridgeLock::instance());
    for (MozzXpcom* endpoint : registry())
        if (endpoint->getName() == name)  // exact, case counts
            return endpoint;
    return nullptr;
}

void forgetMessengerInAllEndpoints(I_Messenger* messenger) {
    BridgeLockGuard lock(BridgeLock::instance());
    for (MozzXpcom* endpoint : registry())
        endpoint->forgetMessenger(messenger);
}
