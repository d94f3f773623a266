#pragma once
// CKivoroXpcom: the bridge object of one page.
//
// It owns the page's endpoint (registered under the page name), a send
// queue and a receive queue. A 50 ms timer on the main thread looks at the
// head of the receive queue, one message per tick, and turns page events
// into notification codes and method calls (page_messages.h has the table).
// Every other part of the program talks to the page through its send
// functions.
//
//   browser engine thread        worker / main threads          main thread (50 ms)
//   Channel::sendMessage         sendMessage / sendJSONMessage  tick()
//     -> MozzXpcom::fromMozilla    append + deliver oldest        look at head (lock)
//     -> pushReceived (lock)       through the endpoint (lock)    then raise code /
//                                                                 method call (no lock)
//
// Threads and locks: all public operations may be called from any thread;
// the timer calls tick() on the main thread. Both queues are guarded by the
// process-wide bridge lock, which each send holds while it delivers to the
// browser component. tick() decides under the lock and acts after releasing
// it, so a handler of a code may wait for a worker that sends.
//
// Peek events stay at the head until their handler takes them off with
// popMessage; the code is raised again on each tick. One whose code no
// handler takes (I_BridgeServices::takesPageEvent, asked under the lock) is
// logged and dropped at once, so nothing waits behind it; one that its
// handler leaves for more than kMaxPeekTicks ticks is logged and dropped,
// so a stuck handler cannot jam the page for good.
//
// Ownership: the bridge owns its endpoint and the queued texts. It must be
// destroyed on the main thread, after every worker has stopped sending
// through it.
#include <cstddef>
#include <deque>
#include <map>
#include <memory>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

class JSONValue;
class MozzXpcom;

// One message from the page, with the name of the endpoint that got it.
struct XpcomMessage {
    juce::String message;
    juce::String payload;
    juce::String channel;
    // Ticks on which this message raised its peek code while at the head.
    int peekTicks = 0;
};

class CKivoroXpcom : public juce::Timer {
public:
    // Who drives the tick: the 50 ms timer on the message thread, or the
    // caller (tests and benchmarks without a message loop).
    enum class Ticking { byTimer, byCaller };

    static constexpr int kTickIntervalMs = 50;
    static constexpr int kMaxPeekTicks = 100;

    explicit CKivoroXpcom(const juce::String& pageName, Ticking ticking = Ticking::byTimer);
    ~CKivoroXpcom() override;

    // Queue the message and make one delivery attempt of the oldest queued
    // one, which leaves the queue whatever happens (before the page has
    // linked its channel it is logged and dropped). Always true.
    bool sendMessage(const juce::String& message, const juce::String& payload);
    // The JSON text of an object (or a JSONString) as payload.
    bool sendJSONMessage(const juce::String& message, const JSONValue& object);
    bool sendFilesDropped(const JSONValue& object);
    // The message with an empty payload.
    bool sendEvent(const juce::String& message);

    // Takes the oldest received message off; false (outputs untouched) when
    // there is none.
    bool popMessage(juce::String& message, juce::String& payload, juce::String& channel);
    // Appends a received message; called by the endpoint.
    void pushReceived(XpcomMessage record);

    // One step of the page bridge; the timer's callback.
    void tick();
    void timerCallback() override { tick(); }

    const juce::String& getPageName() const { return pageName_; }
    MozzXpcom& getEndpoint() { return *endpoint_; }
    size_t getSendQueueSize() const;
    size_t getReceiveQueueSize() const;

    CKivoroXpcom(const CKivoroXpcom&) = delete;
    CKivoroXpcom& operator=(const CKivoroXpcom&) = delete;

private:
    struct OutgoingMessage {
        juce::String message;
        juce::String payload;
    };

    void _raise(int code);
    // Whether a handler takes the peek event of code off the queue.
    bool _hasTaker(int code);
    void _handleNavigate(const juce::String& payload);
    void _handleApplicationLoad(const juce::String& payload);
    void _handleMethodCall(const juce::String& payload);

    const juce::String pageName_;
    std::map<juce::String, int> pageMap_;  // "onNavigate": page name -> code
    std::unique_ptr<MozzXpcom> endpoint_;

    // Bridge lock.
    std::deque<OutgoingMessage> sendQueue_;
    std::deque<XpcomMessage> receiveQueue_;
};
