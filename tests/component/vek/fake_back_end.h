#pragma once
// A recording stand-in for the program's back end: one channel per request
// object, every message and every open and close noted. Replies go to the
// component's messenger of a channel until that channel is closed, as the
// program promises. Thread-safe.
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component/api/vek_interfaces.h"

namespace kvtest {

class FakeBackEnd final : public I_BackEndBridge {
public:
    struct Message {
        std::string message;  // "<null>" for a null text
        std::string payload;
        I_Messenger* replyTarget;
        std::thread::id thread;
    };

    FakeBackEnd();
    ~FakeBackEnd() override;

    // Every channel answers this text at once ("" for no answer).
    void setImmediateAnswer(const std::string& answer);

    const char* getLogDirectory() override { return "/tmp"; }
    I_Messenger* openChannel(I_Messenger* messenger) override;
    void closeChannel(I_Messenger* messenger) override;
    void showTooltip(const char*, int, int, const char*) override {}
    void hideTooltip(const char*) override {}

    // Sends a reply to the component over channel `index` (in opening
    // order); false when that channel is closed.
    bool reply(size_t index, const char* message, const char* payload);

    std::vector<Message> messages() const;
    std::vector<I_Messenger*> opened() const;
    std::vector<I_Messenger*> closed() const;
    std::vector<std::thread::id> closedOnThreads() const;

private:
    class Channel;
    char* receive(const char* message, const char* payload, I_Messenger* replyTarget);

    mutable std::mutex mutex_;
    std::string answer_;
    std::vector<Message> messages_;
    std::vector<I_Messenger*> opened_;
    std::vector<I_Messenger*> closed_;
    std::vector<std::thread::id> closedOn_;
    std::vector<std::unique_ptr<Channel>> channels_;  // null once closed
};

}  // namespace kvtest
