#pragma once
// Channel: the program's end of one browser-side request object.
//
// The browser component opens one channel per request object through the
// back end and passes every page message into it. A channel answers
// "getVersion" at once, links itself to the endpoint of the page that an
// "initialize" message names, and forwards every other message (the
// "initialize" too) to that endpoint. A channel without a link drops what
// it gets.
//
// Threads and locks: sendMessage runs on the browser engine's thread; the
// link and the process-wide list of live channels are guarded by the
// bridge lock, which sendMessage holds while it links and forwards.
// "getVersion" answers without the lock.
//
// Ownership: the back end owns its channels; the messenger is the
// component's and is borrowed until the back end closes the channel. When
// an endpoint goes, it unlinks every channel linked to it (unlinkAll).
#include <juce_core/juce_core.h>

#include "component/api/vek_interfaces.h"

class MozzXpcom;

class Channel : public I_Messenger {
public:
    explicit Channel(I_Messenger* messenger);
    ~Channel() override;

    // Null texts count as empty. Never answers immediately (returns null);
    // the reply target is not used.
    char* sendMessage(const char* message, const char* payload, I_Messenger* replyTarget) override;
    void notify() override {}

    I_Messenger* getMessenger() const { return messenger_; }
    // The linked endpoint, or null. Read under the bridge lock.
    MozzXpcom* getLink() const;

    // Unlinks every live channel linked to `endpoint`. Takes the bridge lock.
    static void unlinkAll(const MozzXpcom* endpoint);

    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

private:
    void _linkToPage(const juce::String& payload);
    void _answerVersion();

    I_Messenger* const messenger_;
    MozzXpcom* link_ = nullptr;  // bridge lock
};
