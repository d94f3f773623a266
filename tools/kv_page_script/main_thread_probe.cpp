/*
 * Times how long page method calls wait for an answer, from a thread of its own. start launches
 * run, which calls call once per interval with a numbered id; call sends a "getVersion"
 * methodCall, then waits in short slices for the methodResponse with that id. The figures live
 * under mutex_, so the readings can be taken from any thread while the probe runs. stop raises
 * stopping_, joins the thread and then folds in the age of any call still unanswered.
 */
#include "tools/kv_page_script/main_thread_probe.h"

#include <algorithm>
#include <ctime>

#include "tools/kv_page_script/page_payloads.h"

namespace pagescript {

namespace {

using xre::console::ConsoleLine;

// How long one wait for the answer lasts before the probe looks whether it
// must stop.
constexpr std::chrono::milliseconds kWaitSlice(100);

}  // namespace

MainThreadProbe::MainThreadProbe(xre::console::ConsoleClient& console,
                                 std::chrono::milliseconds interval)
    : console_(console), interval_(interval) {}

MainThreadProbe::~MainThreadProbe() {
    stop();
}

void MainThreadProbe::start() {
    // A thread that ended on its own after a failure stays joinable, so start does nothing until
    // stop has joined it.
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void MainThreadProbe::stop() {
    // The flag is raised before the join because call checks it after every kWaitSlice, so the
    // join waits at most about one slice or one interval.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    // A call left without an answer counts with the age it reached.
    std::lock_guard<std::mutex> hold(mutex_);
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sentAt_);
    if (waiting_ && age > longest_) {
        longest_ = age;
        longestAt_ = sentAtWall_;
    }
    waiting_ = false;
}

std::chrono::milliseconds MainThreadProbe::longestSilence() const {
    std::lock_guard<std::mutex> hold(mutex_);
    // While a call is out, its age so far competes with the recorded longest.
    if (!waiting_) return longest_;
    return std::max(longest_,
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sentAt_));
}

std::string MainThreadProbe::longestSilenceAt() const {
    std::chrono::system_clock::time_point at;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Picks the send time of the waiting call only when that call already beats the recorded
        // longest.
        at = waiting_ && Clock::now() - sentAt_ > longest_ ? sentAtWall_ : longestAt_;
    }
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    // Adding 1000 and dropping the first digit pads the milliseconds to three digits: 7 ms gives
    // "1007", then "007", as in "14:03:09.007".
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()) % 1000;
    return text + std::string(".") + std::to_string(1000 + ms.count()).substr(1);
}

int MainThreadProbe::answered() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return answered_;
}

std::string MainThreadProbe::error() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return error_;
}

void MainThreadProbe::run() {
    for (int number = 1; !stopping_; ++number) {
        // The next send time is taken before the call, so calls start one interval apart. An
        // answer slower than the interval makes sleep_until return at once: with 50 ms and a 180
        // ms answer, the next call follows immediately.
        const auto next = Clock::now() + interval_;
        if (!call(number)) return;
        std::this_thread::sleep_until(next);
    }
}

bool MainThreadProbe::call(int number) {
    const std::string id = "kv-main-thread-probe-" + std::to_string(number);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // The times are set before the send, so the silence includes the send itself.
        waiting_ = true;
        sentAt_ = Clock::now();
        sentAtWall_ = std::chrono::system_clock::now();
    }
    std::int64_t sent = 0;
    try {
        sent = console_.send("methodCall", methodCallPayload(id, "getVersion"));
    } catch (const xre::console::ConsoleError& e) {
        std::lock_guard<std::mutex> hold(mutex_);
        error_ = std::string("the page could not call \"getVersion\": ") + e.what();
        waiting_ = false;
        return false;
    }
    const auto isAnswer = [&](const ConsoleLine& line) {
        return line.kind == "reply" && line.fields.size() >= 2 &&
               line.fields[0] == "methodResponse" && methodResponseId(line.fields[1]) == id;
    };
    while (!stopping_) {
        if (console_.waitFor(isAnswer, kWaitSlice, sent)) {
            std::lock_guard<std::mutex> hold(mutex_);
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sentAt_);
            if (took > longest_) {
                longest_ = took;
                longestAt_ = sentAtWall_;
            }
            waiting_ = false;
            ++answered_;
            return true;
        }
        // A slice that passes without the answer on a connected console just loops; only a closed
        // connection ends the probing with an error.
        if (!console_.connected()) {
            std::lock_guard<std::mutex> hold(mutex_);
            error_ = "the console ended the connection";
            return false;
        }
    }
    // Reached only when stopping; waiting_ stays true so stop counts this call's age.
    return false;
}

}  // namespace pagescript
