// libFuzzer target for the program's end of the pipe: every input is one
// frame body from the plug-in (UTF-16LE XML), decoded on the endpoint's
// main-thread path into the handler's calls, exactly as a frame from the
// plug-in would be. A crash, a hang or a sanitizer report is a finding; a
// message that is refused is not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/pipe/app_ipc.h"
#include "utl/log/syslog.h"

namespace {

// Touches every value the endpoint hands over, so that the sanitizers see it.
class TouchingHandler : public kvapp::PipeEventHandler {
public:
    void handlePlayerHello(const std::string& player) override { touch(player); }
    void handlePlayerGoodbye(const std::string& player) override { touch(player); }
    void handlePlayerMoved(int x, int y, int width, int height, bool maximized) override {
        sum_ += static_cast<std::size_t>(x ^ y ^ width ^ height) + (maximized ? 1 : 0);
    }
    void handlePlayStarted(const kvapp::TrackRecord& track) override {
        for (const auto& entry : track) touch(entry.first + entry.second);
    }
    void handlePlayStopped() override { ++sum_; }
    void handleConnectionLost() override { ++sum_; }

private:
    void touch(const std::string& text) {
        for (char c : text) sum_ += static_cast<unsigned char>(c);
    }
    std::size_t sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    utl::setlogmask(1);  // refusals are expected: only emergencies are logged
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TouchingHandler handler;
    // Nothing is posted: the body goes straight to the main-thread decoder.
    CKivoroAppIPC endpoint(handler, [](std::function<void()>) {});
    endpoint.messageReceived(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
