// Messages per second through the page bridge, and the longest time the
// bridge lock is held, while it is busy from every side:
//   - 4 worker threads send 10,000 "add" messages in all (each with a
//     clean-up payload of one track pair) through CKivoroXpcom::sendMessage
//     into a browser-side messenger that, like the component's message proxy,
//     queues each reply under its own lock;
//   - page script pushes an event through its channel every 100 us the
//     whole time (hundreds of times what a user's clicks give);
//   - the main thread ticks the bridge without pause (the program ticks
//     every 50 ms; ticking flat out is the harder case for the lock).
// Reference, in the same run: the same 10,000 messages from 4 threads into
// a bare std::mutex-guarded queue (the floor of any locked hand-off), and
// the 50 ms tick period for the longest hold (a hold that long would cost
// the page a tick).
//
// It works in a temporary folder of its own (registry, log, lock files) and
// logs with the program's mask (63), so the bridge's debug lines are
// formatted away as they are in the program.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge/back_end_bridge.h"
#include "app/bridge/bridge_lock.h"
#include "app/bridge/bridge_services.h"
#include "app/bridge/kivoro_xpcom.h"
#include "app/json/kivoro_xpcom_payload_factory.h"
#include "platform/win/registry.h"
#include "utl/log/syslog.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 4;
constexpr int kMessages = 10000;
constexpr int kPerWorker = kMessages / kWorkers;

// Totals over all iterations of a case.
struct Result {
    double seconds = 0;
    double messages = 0;
    double pageEvents = 0;
    double longestHoldUs = 0;

    double messagesPerSecond() const { return seconds > 0 ? messages / seconds : 0; }
    double pageEventsPerSecond() const { return seconds > 0 ? pageEvents / seconds : 0; }
};
std::map<std::string, Result> g_results;

// The browser side: replies queue under the messenger's own lock until page
// script reads them, as the component's message proxy does.
class QueueingMessenger : public I_Messenger {
public:
    char* sendMessage(const char* message, const char* payload, I_Messenger*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_.emplace_back(message != nullptr ? message : "", payload != nullptr ? payload : "");
        return nullptr;
    }
    void notify() override {}
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return replies_.size();
    }

private:
    std::mutex mutex_;
    std::deque<std::pair<std::string, std::string>> replies_;
};

// The application: counts the codes the page's events raise.
class BenchServices : public I_BridgeServices {
public:
    void notifyApplication(int) override { ++codes; }
    void handleMethodCall(const juce::String&, const juce::String&, const JSONObject&) override {}
    bool getBoolPreference(const juce::String&) override { return false; }
    juce::String getStringPreference(const juce::String&) override { return {}; }
    void setPreferencesFromPage(const JSONObject&) override {}
    juce::String getUserSetting(const juce::String&) override { return {}; }
    juce::String getVersionLabel() override { return "bench"; }
    juce::String getBuildStamp() override { return "bench"; }
    juce::File getUserAppDataFolder() override { return {}; }
    bool isMiniPlayerMode() override { return false; }
    std::unique_ptr<I_BridgePlayer> connectPlayer() override { return nullptr; }
    void startLibraryImport() override {}
    void sendMethodResponse(const JSONObject&) override {}
    void setMiniPlayerMode() override {}

    std::atomic<int> codes{0};
};

juce::String addPayload() {
    TrackRecord before, after;
    for (auto* r : {&before, &after}) {
        r->set("TrackID", "/home/user/Music/Artist/Album/01 Track.mp3");
        r->set("Filename", "/home/user/Music/Artist/Album/01 Track.mp3");
        r->set("TrackArtist", r == &before ? "artist" : "Artist");
        r->set("AlbumTitle", r == &before ? "album" : "Album");
        r->set("TrackTitle", r == &before ? "track" : "Track");
        r->set("TrackNumber", "1");
    }
    JSONObject out;
    KivoroXpcomPayloadFactory::makeCleanUndoPayload({before, after}, out);
    return out.toString();
}

void BM_BridgeSends(benchmark::State& state) {
    const juce::String payload = addPayload();
    BenchServices services;
    setBridgeServices(&services);
    for (auto _ : state) {
        CKivoroXpcom bridge("PipeKivoro", CKivoroXpcom::Ticking::byCaller);
        QueueingMessenger page;
        BackEndBridge backEnd;
        I_Messenger* channel = backEnd.openChannel(&page);
        channel->sendMessage("initialize", "{id:PipeKivoro}", nullptr);
        services.codes = 0;

        BridgeLock::instance().resetLongestHold();
        BridgeLock::instance().setMeasuring(true);
        std::atomic<bool> sending{true};
        std::atomic<int> pushed{0};
        const auto start = Clock::now();

        std::thread script([&] {
            const char* events[] = {"onMinimize", "onRestore", "onNavigate"};
            for (int i = 0; sending.load(std::memory_order_relaxed); ++i) {
                channel->sendMessage(events[i % 3], i % 3 == 2 ? "\"home\"" : "", nullptr);
                ++pushed;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        std::vector<std::thread> workers;
        std::atomic<int> done{0};
        for (int w = 0; w < kWorkers; ++w)
            workers.emplace_back([&] {
                for (int n = 0; n < kPerWorker; ++n)
                    bridge.sendMessage("add", payload);
                ++done;
            });
        while (done.load() < kWorkers)
            bridge.tick();
        for (auto& worker : workers)
            worker.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        sending = false;
        script.join();
        BridgeLock::instance().setMeasuring(false);
        state.SetIterationTime(seconds);

        if (page.count() != static_cast<size_t>(kMessages)) {
            state.SkipWithError("messages lost or duplicated");
            return;
        }
        Result& r = g_results["bridge"];
        r.seconds += seconds;
        r.messages += kMessages;
        r.pageEvents += pushed.load();
        r.longestHoldUs = std::max(
            r.longestHoldUs,
            std::chrono::duration<double, std::micro>(BridgeLock::instance().longestHold()).count());
        backEnd.closeChannel(&page);
    }
    setBridgeServices(nullptr);
    state.SetItemsProcessed(static_cast<int64_t>(kMessages) * state.iterations());
    state.counters["longest_hold_us"] = g_results["bridge"].longestHoldUs;
}

void BM_BareLockedQueue(benchmark::State& state) {
    const juce::String payload = addPayload();
    for (auto _ : state) {
        std::mutex mutex;
        std::deque<std::pair<juce::String, juce::String>> queue;
        const auto start = Clock::now();
        std::vector<std::thread> workers;
        for (int w = 0; w < kWorkers; ++w)
            workers.emplace_back([&] {
                for (int n = 0; n < kPerWorker; ++n) {
                    std::lock_guard<std::mutex> lock(mutex);
                    queue.emplace_back("add", payload);
                }
            });
        for (auto& worker : workers)
            worker.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (queue.size() != static_cast<size_t>(kMessages)) {
            state.SkipWithError("lost messages");
            return;
        }
        g_results["bare queue"].seconds += seconds;
        g_results["bare queue"].messages += kMessages;
    }
    state.SetItemsProcessed(static_cast<int64_t>(kMessages) * state.iterations());
}

BENCHMARK(BM_BridgeSends)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLockedQueue)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The bench's own temporary folder, removed at the end.
std::string g_folder;

void setUpFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/kv-bridge-bench-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    g_folder = templ;
    std::filesystem::create_directories(templ + "/run");
    std::filesystem::permissions(templ + "/run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", (templ + "/run").c_str(), 1);
    setenv("KV_NAMESPACE_DIR", (templ + "/run").c_str(), 1);
    setenv("KV_REGISTRY_FILE", (templ + "/registry.txt").c_str(), 1);
    win::registry_set_string(
        win::HKEY_LOCAL_MACHINE,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Common AppData",
        templ + "/common");
    utl::openlog("kv_app_bridge_bench", utl::kLogPid, 0);
    utl::setlogmask(63);
}

void printTable() {
    const Result bridge = g_results["bridge"];
    const Result bare = g_results["bare queue"];
    std::printf("\n%-28s %14s %14s   (mean over all iterations)\n", "", "page bridge",
                "reference");
    std::printf("%-28s %14.0f %14.0f  (bare locked queue)\n", "\"add\" messages/s",
                bridge.messagesPerSecond(), bare.messagesPerSecond());
    std::printf("%-28s %14.1f %14.1f  (the 50 ms tick)\n", "longest bridge-lock hold, us",
                bridge.longestHoldUs, 50000.0);
    std::printf("%-28s %14.0f\n", "page events pushed/s", bridge.pageEventsPerSecond());
}

}  // namespace

int main(int argc, char** argv) {
    setUpFolder();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    utl::closelog();
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
    return 0;
}
