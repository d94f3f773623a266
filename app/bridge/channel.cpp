#include "app/bridge/channel.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/bridge/bridge_lock.h"
#include "app/bridge/bridge_trace.h"
#include "app/bridge/mozz_xpcom.h"
#include "app/bridge/page_messages.h"
#include "app/bridge/page_version.h"
#include "app/json/page_text.h"
#include "utl/juce/juce_text.h"
#include "utl/log/syslog.h"
#include "utl/text/utf8.h"

namespace {

constexpr const char* kSendMessage = "Channel::sendMessage";

// Every live channel, so that a departing endpoint can unlink them all;
// bridge lock. Never destroyed: the process-wide back end deletes its
// channels at exit.
std::vector<Channel*>& liveChannels() {
    static auto* channels = new std::vector<Channel*>;
    return *channels;
}

// The page's text as a string, or false (logged) when it is not UTF-8.
bool pageText(const char* text, const char* what, juce::String* out) {
    const std::size_t size = text != nullptr ? std::strlen(text) : 0;
    if (utl::juceStringFromUtf8(text, size, out))
        return true;
    utl::syslog(utl::kLogErr,
                "%s: refused a message whose %s of %zu bytes is not valid UTF-8 (at byte %zu)",
                "Channel::sendMessage", what, size, utl::firstInvalidUtf8(text, size));
    return false;
}

}  // namespace

Channel::Channel(I_Messenger* messenger) : messenger_(messenger) {
    BridgeLockGuard lock(BridgeLock::instance());
    liveChannels().push_back(this);
}

Channel::~Channel() {
    BridgeLockGuard lock(BridgeLock::instance());
    auto& channels = liveChannels();
    channels.erase(std::remove(channels.begin(), channels.end(), this), channels.end());
}

MozzXpcom* Channel::getLink() const {
    BridgeLockGuard lock(BridgeLock::instance());
    return link_;
}

void Channel::unlinkAll(const MozzXpcom* endpoint) {
    BridgeLockGuard lock(BridgeLock::instance());
    for (Channel* channel : liveChannels())
        if (channel->link_ == endpoint)
            channel->link_ = nullptr;
}

char* Channel::sendMessage(const char* message, const char* payload, I_Messenger*) {
    // A message with either text broken goes nowhere: neither half of it is
    // trustworthy, and a page link must not be made from it.
    juce::String name, text;
    if (!pageText(message, "name", &name) || !pageText(payload, "payload", &text))
        return nullptr;

    if (bridgetrace::enabled())
        bridgetrace::Line(kSendMessage) << "Message: " << pagetext::loggable(name) << ": "
                                        << pagetext::loggable(text);

    if (name == PageMessages::kGetVersion) {
        _answerVersion();
        return nullptr;
    }

    BridgeLockGuard lock(BridgeLock::instance());
    if (name == PageMessages::kInitialize)
        _linkToPage(text);
    if (link_ != nullptr)
        link_->fromMozilla(name, text);
    return nullptr;
}

void Channel::_linkToPage(const juce::String& payload) {
    // The page name sits between four leading characters and one closing
    // character of the payload.
    const juce::String trimmed = payload.trim();
    const juce::String pageName =
        trimmed.length() > 5 ? trimmed.substring(4, trimmed.length() - 1).trim() : juce::String();
    const bool tracing = bridgetrace::enabled();
    if (tracing) bridgetrace::Line(kSendMessage) << "Payload: " << pagetext::loggable(pageName);

    MozzXpcom* endpoint = findMozzXpcom(pageName);
    if (endpoint == nullptr) {
        if (tracing) bridgetrace::Line(kSendMessage) << "LINK NOT FOUND";
        return;
    }
    if (tracing)
        bridgetrace::Line(kSendMessage)
            << "Found link for " << pagetext::loggable(pageName)
            << ", setting toMozilla link: " << static_cast<const void*>(messenger_);
    endpoint->setToMozillaMessenger(messenger_);
    link_ = endpoint;
}

void Channel::_answerVersion() {
    juce::String version, buildDate;
    getPageVersion(version, buildDate);
    const juce::String answer = "{fileVersion: '" + escapeForPageScript(version) +
                                "', buildDate: '" + escapeForPageScript(buildDate) + "'}";
    if (messenger_ == nullptr)
        return;
    char* reply = messenger_->sendMessage(PageMessages::kVersion, answer.toRawUTF8(), nullptr);
    delete[] reply;
}
