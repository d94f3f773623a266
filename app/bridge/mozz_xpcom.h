#pragma once
// MozzXpcom: the named endpoint of one page, and the process-wide registry
// of endpoints by page name.
//
// A page's CKivoroXpcom creates its endpoint (and owns it); page script's
// "initialize" message makes a channel find the endpoint by name and link
// the browser-side messenger of its request object to it. The endpoint then
// queues what arrives from the page in its owner's receive queue and
// delivers what the program sends to the linked messenger.
//
// Threads and locks: every member that changes (the messenger) and the
// registry are guarded by the bridge lock (bridge_lock.h). fromMozilla runs
// on the browser engine's thread, SendToMozilla on whichever thread sends,
// always under the bridge lock, so a delivery never races a close.
//
// Ownership: the messenger is borrowed from the browser component; the
// component's closeChannel makes every endpoint forget it. Destroying an
// endpoint takes it out of the registry and unlinks every channel linked to
// it, so no channel keeps a dangling link.
#include <memory>

#include <juce_core/juce_core.h>

#include "component/api/vek_interfaces.h"

class CKivoroXpcom;

class I_MozzXpcom {
public:
    // Delivers a message to the page; true in every case (a message without
    // a linked messenger is logged and dropped).
    virtual bool SendToMozilla(const juce::String& message, const juce::String& payload) = 0;
    // Polling receive; messages are pushed, so this always answers false.
    virtual bool RcvFromMozilla(juce::String& message, juce::String& payload) = 0;
    // A message from the page, queued with the owner.
    virtual void fromMozilla(const juce::String& message, const juce::String& payload) = 0;
    // The page name.
    virtual juce::String getName() const = 0;
    virtual ~I_MozzXpcom() = default;
    virtual void toMozilla(const juce::String& message, const juce::String& payload) = 0;
    // An integer that nothing in the bridge reads.
    virtual void setUserValue(int value) = 0;
    virtual void setToMozillaMessenger(I_Messenger* messenger) = 0;
};

class MozzXpcom : public I_MozzXpcom {
public:
    // Registers the endpoint under `name`; `owner` must outlive it.
    MozzXpcom(const juce::String& name, CKivoroXpcom& owner);
    ~MozzXpcom() override;

    bool SendToMozilla(const juce::String& message, const juce::String& payload) override;
    bool RcvFromMozilla(juce::String& message, juce::String& payload) override;
    void fromMozilla(const juce::String& message, const juce::String& payload) override;
    juce::String getName() const override { return name_; }
    void toMozilla(const juce::String& message, const juce::String& payload) override;
    void setUserValue(int value) override { userValue_ = value; }
    void setToMozillaMessenger(I_Messenger* messenger) override;

    // The linked messenger, or null.
    I_Messenger* getToMozillaMessenger() const;
    // Forgets the messenger if it is the linked one (its channel closed).
    void forgetMessenger(I_Messenger* messenger);

    MozzXpcom(const MozzXpcom&) = delete;
    MozzXpcom& operator=(const MozzXpcom&) = delete;

private:
    const juce::String name_;
    CKivoroXpcom& owner_;
    I_Messenger* messenger_ = nullptr;  // bridge lock
    int userValue_ = 0;
};

// Creates an endpoint and appends it to the registry.
std::unique_ptr<MozzXpcom> createMozzXpcom(const juce::String& name, CKivoroXpcom& owner);
// The first registered endpoint whose name equals `name` exactly, or null.
// The caller holds the bridge lock for as long as it uses the result.
MozzXpcom* findMozzXpcom(const juce::String& name);
// Makes every endpoint forget `messenger`. Takes the bridge lock.
void forgetMessengerInAllEndpoints(I_Messenger* messenger);
