/*
 * Carries messages between one page and the program. A send appends to one deque and at once
 * delivers that deque's oldest entry through the page's endpoint. Received messages wait in a
 * second deque until tick, driven by the timer or by the caller, examines the head. Under the
 * bridge lock tick decides whether to drop the head, keep it for a peek handler or take it off.
 * Only after releasing the lock does it raise a code or handle a navigation, an application load
 * or a method call.
 */
#include "app/bridge/kivoro_xpcom.h"

#include <cstring>

#include "app/bridge/bridge_lock.h"
#include "app/bridge/bridge_services.h"
#include "app/bridge/mozz_xpcom.h"
#include "app/bridge/page_messages.h"
#include "app/json/json_keys.h"
#include "app/json/json_parser.h"
#include "app/json/json_value.h"
#include "app/json/page_text.h"
#include "utl/log/syslog.h"

namespace {

// Linear search; the first entry with the name wins, and null means the message is not a page
// event.
const PageMessages::PageEvent* findPageEvent(const juce::String& name) {
    for (const auto& event : PageMessages::kPageEvents)
        if (name == event.name)
            return &event;
    return nullptr;
}

// Removes one leading and one trailing quotation mark (double or single).
juce::String unquote(const juce::String& text) {
    // Each end is checked on its own, so mismatched marks go too: 'home" becomes home, and a lone
    // " becomes empty after the first step.
    juce::String s = text;
    if (s.startsWithChar('"') || s.startsWithChar('\''))
        s = s.substring(1);
    if (s.endsWithChar('"') || s.endsWithChar('\''))
        s = s.dropLastCharacters(1);
    return s;
}

}  // namespace

CKivoroXpcom::CKivoroXpcom(const juce::String& pageName, Ticking ticking) : pageName_(pageName) {
    // A duplicate name in the table keeps its last code.
    for (const auto& entry : PageMessages::kPageMap)
        pageMap_[entry.name] = entry.code;
    // All members, the queues included, already exist here, so the endpoint may push received
    // messages at once. The timer starts only afterwards.
    endpoint_ = createMozzXpcom(pageName_, *this);
    if (ticking == Ticking::byTimer)
        startTimer(kTickIntervalMs);
}

CKivoroXpcom::~CKivoroXpcom() {
    // Stopped first so that no tick runs while the queues are cleared and the endpoint is
    // destroyed.
    stopTimer();
    BridgeLockGuard lock(BridgeLock::instance());
    if (!sendQueue_.empty()) {
        utl::syslog(utl::kLogNotice, "%s: Quitting with msgs in send queue.",
                    "CKivoroXpcom::~CKivoroXpcom");
        sendQueue_.clear();
    }
    if (!receiveQueue_.empty()) {
        utl::syslog(utl::kLogNotice, "%s: Quitting with msgs in receive queue.",
                    "CKivoroXpcom::~CKivoroXpcom");
        receiveQueue_.clear();
    }
    // Leaves the registry and unlinks its channels under the same lock, so
    // no page message can reach this bridge any more.
    endpoint_.reset();
}

bool CKivoroXpcom::sendMessage(const juce::String& message, const juce::String& payload) {
    BridgeLockGuard lock(BridgeLock::instance());
    sendQueue_.push_back(OutgoingMessage{message, payload});
    // With a null endpoint nothing is delivered and the queue only grows.
    if (endpoint_ != nullptr) {
        // The oldest message leaves the queue before it is delivered, so a
        // send that arises on this thread during the delivery cannot deliver
        // it a second time.
        OutgoingMessage oldest = std::move(sendQueue_.front());
        sendQueue_.pop_front();
        endpoint_->SendToMozilla(oldest.message, oldest.payload);
    }
    return true;
}

bool CKivoroXpcom::sendJSONMessage(const juce::String& message, const JSONValue& object) {
    return sendMessage(message, object.toString());
}

bool CKivoroXpcom::sendFilesDropped(const JSONValue& object) {
    return sendJSONMessage(PageMessages::kFilesDropped, object);
}

bool CKivoroXpcom::sendEvent(const juce::String& message) { return sendMessage(message, {}); }

bool CKivoroXpcom::popMessage(juce::String& message, juce::String& payload, juce::String& channel) {
    BridgeLockGuard lock(BridgeLock::instance());
    if (receiveQueue_.empty())
        return false;
    // Copies the head's three texts before popping it; this is how a peek handler takes its event
    // off.
    XpcomMessage& head = receiveQueue_.front();
    message = head.message;
    payload = head.payload;
    channel = head.channel;
    receiveQueue_.pop_front();
    return true;
}

void CKivoroXpcom::pushReceived(XpcomMessage record) {
    BridgeLockGuard lock(BridgeLock::instance());
    receiveQueue_.push_back(std::move(record));
}

size_t CKivoroXpcom::getSendQueueSize() const {
    BridgeLockGuard lock(BridgeLock::instance());
    return sendQueue_.size();
}

size_t CKivoroXpcom::getReceiveQueueSize() const {
    BridgeLockGuard lock(BridgeLock::instance());
    return receiveQueue_.size();
}

void CKivoroXpcom::tick() {
    // Decide under the lock, act after it: the handlers that the codes reach
    // may wait for workers, and workers send under this lock.
    const PageMessages::PageEvent* event = nullptr;
    juce::String payload;
    {
        BridgeLockGuard lock(BridgeLock::instance());
        if (receiveQueue_.empty())
            return;
        XpcomMessage& head = receiveQueue_.front();
        event = findPageEvent(head.message);
        if (event == nullptr) {
            receiveQueue_.pop_front();  // not a page event: dropped silently
            return;
        }
        if (event->mode == PageMessages::QueueMode::peek) {
            // The taker check runs only on the event's first tick. With kMaxPeekTicks 100 the code
            // is raised on 100 ticks, while peekTicks goes from 0 to 99. The 101st tick, about
            // five seconds in at 50 ms per tick, drops the event.
            if (head.peekTicks == 0 && !_hasTaker(event->code)) {
                utl::syslog(utl::kLogWarning, "%s: no handler takes '%s'; dropped",
                            "CKivoroXpcom::timerCallback", pagetext::loggable(head.message));
                receiveQueue_.pop_front();
                return;
            }
            if (head.peekTicks >= kMaxPeekTicks) {
                utl::syslog(utl::kLogErr, "%s: no handler took '%s' off in %d ticks; dropped",
                            "CKivoroXpcom::timerCallback", pagetext::loggable(head.message),
                            head.peekTicks);
                receiveQueue_.pop_front();
                return;
            }
            // The payload stays queued for popMessage; the local payload stays empty.
            ++head.peekTicks;
        } else {
            payload = std::move(head.payload);
            receiveQueue_.pop_front();
        }
    }

    // Code 0 marks the events whose payload must be read by name below.
    if (event->code != 0) {
        _raise(event->code);
        // This send takes the bridge lock again, which is free by now.
        if (std::strcmp(event->name, PageMessages::kOnStopClean) == 0)
            sendEvent(PageMessages::kStopClean);
        return;
    }
    if (std::strcmp(event->name, PageMessages::kOnNavigate) == 0)
        _handleNavigate(payload);
    else if (std::strcmp(event->name, PageMessages::kOnApplicationLoad) == 0)
        _handleApplicationLoad(payload);
    else if (std::strcmp(event->name, PageMessages::kMethodCall) == 0)
        _handleMethodCall(payload);
}

bool CKivoroXpcom::_hasTaker(int code) {
    I_BridgeServices* services = getBridgeServices();
    // Without registered services every peek event counts as taken, so it waits at the head until
    // it is popped or times out.
    return services == nullptr || services->takesPageEvent(code);
}

void CKivoroXpcom::_raise(int code) {
    // The check runs only in debug builds.
    jassert(!BridgeLock::instance().heldByCurrentThread());
    if (I_BridgeServices* services = getBridgeServices())
        services->notifyApplication(code);
    else
        utl::syslog(utl::kLogDebug, "%s: no application; code %d not raised",
                    "CKivoroXpcom::timerCallback", code);
}

void CKivoroXpcom::_handleNavigate(const juce::String& payload) {
    // For example, the payload 'x' is looked up as x. An unknown name raises nothing.
    const auto it = pageMap_.find(unquote(payload));
    if (it == pageMap_.end()) {
        utl::syslog(utl::kLogErr, "%s: invalid onNavigate payload: %s",
                    "CKivoroXpcom::timerCallback", pagetext::loggable(payload));
        return;
    }
    _raise(it->second);
}

void CKivoroXpcom::_handleApplicationLoad(const juce::String& payload) {
    const juce::String tab = unquote(payload);
    // An unknown tab raises nothing and is not logged.
    for (const auto& entry : PageMessages::kApplicationTabs)
        if (tab == entry.name) {
            _raise(entry.code);
            return;
        }
}

void CKivoroXpcom::_handleMethodCall(const juce::String& payload) {
    static const char* const kWhere = "CKivoroXpcom::_handleMethodCall";
    JSONObject parsed;
    // A nonzero result is a parse failure; the call object sits under the parser's RESULT key.
    if (JSONParser::parse(payload, parsed) != 0) {
        utl::syslog(utl::kLogErr, "%s: error in methodCall JSON payload: %s", kWhere,
                    pagetext::loggable(payload));
        return;
    }
    JSONObject call;
    if (!parsed.getObject(JSONParser::RESULT, call)) {
        utl::syslog(utl::kLogErr, "%s: error getting JSONParser::RESULT value", kWhere);
        return;
    }
    const juce::String id = call.getString(JSONKeys::kId);
    const juce::String name = call.getString(JSONKeys::kName);
    JSONObject value;
    call.getObject(JSONKeys::kValue, value);  // an empty object when missing

    I_BridgeServices* services = getBridgeServices();
    if (services == nullptr) {
        utl::syslog(utl::kLogErr, "%s: no application; method '%s' not run", kWhere,
                    pagetext::loggable(name));
        return;
    }
    services->handleMethodCall(name, id, value);
}
