/*
 * Records a back end's traffic: openChannel makes one Channel per component messenger, text sent
 * on a channel lands in receive, and reply sends to the component's messenger of the channel at a
 * given opening index. All state sits behind one mutex. Closing only nulls a channel's slot, so
 * reply indexes keep their opening order.
 */
#include "tests/component/vek/fake_back_end.h"

#include <cstring>

namespace kvtest {

class FakeBackEnd::Channel final : public I_Messenger {
public:
    Channel(FakeBackEnd& owner, I_Messenger* messenger) : owner_(owner), messenger(messenger) {}
    char* sendMessage(const char* message, const char* payload, I_Messenger* replyTarget) override {
        return owner_.receive(message, payload, replyTarget);
    }
    void notify() override {}

private:
    FakeBackEnd& owner_;

public:
    I_Messenger* const messenger;
};

FakeBackEnd::FakeBackEnd() = default;
FakeBackEnd::~FakeBackEnd() = default;

void FakeBackEnd::setImmediateAnswer(const std::string& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
}

I_Messenger* FakeBackEnd::openChannel(I_Messenger* messenger) {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.push_back(messenger);
    channels_.push_back(std::make_unique<Channel>(*this, messenger));
    return channels_.back().get();
}

void FakeBackEnd::closeChannel(I_Messenger* messenger) {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_.push_back(messenger);
    closedOn_.push_back(std::this_thread::get_id());
    for (auto& channel : channels_)
        if (channel && channel->messenger == messenger) {
            // The slot is nulled rather than erased, so later indexes keep matching the opening
            // order; only the first live channel for this messenger is closed, and an unknown
            // messenger is still recorded as closed.
            channel.reset();
            return;
        }
}

char* FakeBackEnd::receive(const char* message, const char* payload, I_Messenger* replyTarget) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Null texts are recorded as "<null>", together with the calling thread.
    messages_.push_back({message != nullptr ? message : "<null>",
                         payload != nullptr ? payload : "<null>", replyTarget,
                         std::this_thread::get_id()});
    // An empty answer means no reply text; otherwise a new[] copy including the terminating NUL is
    // returned, so "ok" gives a 3-byte buffer.
    if (answer_.empty()) return nullptr;
    auto* out = new char[answer_.size() + 1];
    std::memcpy(out, answer_.c_str(), answer_.size() + 1);
    return out;
}

bool FakeBackEnd::reply(size_t index, const char* message, const char* payload) {
    // Held while delivering, as the program's bridge lock is: a close waits
    // for a delivery in progress.
    std::lock_guard<std::mutex> lock(mutex_);
    // False for an index that was never opened or for a channel that is already closed.
    if (index >= channels_.size() || !channels_[index]) return false;
    channels_[index]->messenger->sendMessage(message, payload, nullptr);
    return true;
}

std::vector<FakeBackEnd::Message> FakeBackEnd::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<I_Messenger*> FakeBackEnd::opened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}

std::vector<I_Messenger*> FakeBackEnd::closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

std::vector<std::thread::id> FakeBackEnd::closedOnThreads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closedOn_;
}

}  // namespace kvtest
