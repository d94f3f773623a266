/*
 * Keeps the process's channels, one per browser-side messenger, and sends tooltip messages to the
 * channel whose linked endpoint has a given page name. The channel list is read and changed only
 * under the process-wide bridge lock, and each tooltip is sent under that lock, so a channel
 * cannot be erased while a send uses it. Closing a channel, or destroying the back end, also makes
 * every endpoint forget the messenger.
 */
#include "app/bridge/back_end_bridge.h"

#include <cstdlib>
#include <cstring>

#include <juce_core/juce_core.h>

#include "app/bridge/bridge_lock.h"
#include "app/bridge/channel.h"
#include "app/bridge/mozz_xpcom.h"
#include "app/bridge/page_messages.h"
#include "app/bridge/page_version.h"
#include "utl/juce/juce_text.h"
#include "utl/log/syslog.h"

BackEndBridge::BackEndBridge() = default;

BackEndBridge::~BackEndBridge() {
    // The endpoints forget each messenger before the channels are deleted, all under one lock
    // hold, so no delivery can slip in between.
    BridgeLockGuard lock(BridgeLock::instance());
    for (const auto& channel : channels_)
        forgetMessengerInAllEndpoints(channel->getMessenger());
    channels_.clear();
}

const char* BackEndBridge::getLogDirectory() {
    // The log writer's folder stands in for the fixed development folder.
    std::call_once(logDirectoryOnce_, [this] {
        if (char* path = utl::get_log_file_path()) {
            logDirectory_ = path;
            std::free(path);
        }
    });
    return logDirectory_.c_str();
}

I_Messenger* BackEndBridge::openChannel(I_Messenger* messenger) {
    // The channel is built before this lock is taken; its constructor takes the bridge lock itself
    // to join the live-channel list. The channel is returned as the messenger the component talks
    // to.
    auto channel = std::make_unique<Channel>(messenger);
    Channel* opened = channel.get();
    BridgeLockGuard lock(BridgeLock::instance());
    channels_.push_back(std::move(channel));
    return opened;
}

void BackEndBridge::closeChannel(I_Messenger* messenger) {
    if (messenger == nullptr)
        return;
    BridgeLockGuard lock(BridgeLock::instance());
    bool found = false;
    // Every channel of the messenger is erased, not only the first, since openChannel accepts a
    // messenger it already holds.
    for (auto it = channels_.begin(); it != channels_.end();) {
        if ((*it)->getMessenger() == messenger) {
            it = channels_.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    // An endpoint that was linked through the closed channel must not
    // deliver to the messenger any more: its request object is going away.
    if (found)
        forgetMessengerInAllEndpoints(messenger);
}

Channel* BackEndBridge::_findChannelOfPage(const char* pageName) const {
    if (pageName == nullptr)
        return nullptr;
    for (const auto& channel : channels_) {
        MozzXpcom* link = channel->getLink();
        if (link != nullptr && std::strcmp(link->getName().toRawUTF8(), pageName) == 0)
            return channel.get();
    }
    return nullptr;
}

void BackEndBridge::showTooltip(const char* pageName, int x, int y, const char* text) {
    juce::String tip;
    if (!utl::juceStringFromUtf8(text, text != nullptr ? std::strlen(text) : 0, &tip)) {
        utl::syslog(utl::kLogErr, "%s: refused a tooltip text that is not valid UTF-8",
                    "BackEndBridge::showTooltip");
        return;
    }
    const juce::String escaped = escapeForPageScript(tip);
    // For x 10, y 20 and text Hi the payload is {x: 10, y: 20, text: 'Hi'}.
    const juce::String payload = "{x: " + juce::String(x) + ", y: " + juce::String(y) +
                                 ", text: '" + escaped + "'}";
    BridgeLockGuard lock(BridgeLock::instance());
    if (Channel* channel = _findChannelOfPage(pageName)) {
        if (I_Messenger* messenger = channel->getMessenger())
            delete[] messenger->sendMessage(PageMessages::kOnTooltipShow, payload.toRawUTF8(),
                                            nullptr);
    }
}

void BackEndBridge::hideTooltip(const char* pageName) {
    BridgeLockGuard lock(BridgeLock::instance());
    if (Channel* channel = _findChannelOfPage(pageName)) {
        if (I_Messenger* messenger = channel->getMessenger())
            delete[] messenger->sendMessage(PageMessages::kOnTooltipHide, "{}", nullptr);
    }
}

size_t BackEndBridge::getChannelCount() const {
    BridgeLockGuard lock(BridgeLock::instance());
    return channels_.size();
}

BackEndBridge& getBackEndBridge() {
    // Built on the first call and destroyed at program exit.
    static BackEndBridge backEnd;
    return backEnd;
}
