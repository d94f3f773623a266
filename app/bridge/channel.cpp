#include "app/bridge/channel.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/bridge/bridge_lock.h"
#include "app/bridge/mozz_xpcom.h"
#include "app/bridge/page_messages.h"
#include "app/bridge/page_version.h"
#include "app/json/page_text.h"
#include "utl/log/syslog.h"

namespace {

// Every live channel, so that a departing endpoint can unlink them all;
// bridge lock. Never destroyed: the process-wide back end deletes its
// channels at exit.
std::vector<Channel*>& liveChannels() {
    static auto* channels = new std::vector<Channel*>;
    return *channels;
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
    const juce::String name = juce::String::fromUTF8(message != nullptr ? message : "");
    const juce::String text = juce::String::fromUTF8(payload != nullptr ? payload : "");

    if (pagetext::isPrivate(text))
        utl::syslog(utl::kLogDebug, "%s: Message: %s: private message", "Channel::sendMessage",
                    pagetext::loggable(name));
    else
        utl::syslog(utl::kLogDebug, "%s: Message: %s: %s", "Channel::sendMessage",
                    pagetext::loggable(name), text.toRawUTF8());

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
    utl::syslog(utl::kLogDebug, "%s: Payload: %s", "Channel::sendMessage",
                pagetext::loggable(pageName));

    MozzXpcom* endpoint = findMozzXpcom(pageName);
    if (endpoint == nullptr) {
        utl::syslog(utl::kLogDebug, "%s: LINK NOT FOUND", "Channel::sendMessage");
        return;
    }
    utl::syslog(utl::kLogDebug, "%s: Found link for %s, setting toMozilla link: 0x%p",
                "Channel::sendMessage", pagetext::loggable(pageName),
                static_cast<void*>(messenger_));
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
