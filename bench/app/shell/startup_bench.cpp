// Time from the start of CKivoroApp::initialise to "initialization complete"
// and for a full shutdown, with the stand-ins: the real settings and
// preferences files, registry, log writer, process lock and desktop, and
// in-process stand-ins for the browser engine, the main window and the
// service client. Each run prints its measurement beside its reference:
// the budget that start-up and shutdown must stay within on this machine
// (the shutdown budget is the 1 s that shutdown may wait for start-up).
#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/shell/kivoro_app.h"
#include "platform/win/registry.h"

namespace {

namespace fs = std::filesystem;

// Both budgets are only reported as counters beside the measurements; nothing fails when a
// measurement exceeds them.
constexpr double kStartupBudgetMs = 250.0;
constexpr double kShutdownBudgetMs = 1000.0;

// Only exitProcess acts: it really ends the process. The other calls of the host do nothing.
struct Host : kvapp::AppHost {
    void setReturnValue(int) override {}
    void quit() override {}
    [[noreturn]] void exitProcess(int code) override { std::exit(code); }
};

// Engine start always succeeds and the other calls do nothing, so start-up never waits on a
// browser.
struct Browser : kvapp::BrowserEngine {
    bool init() override { return true; }
    void addTrustedDomains(const std::string&) override {}
    void term() override {}
};

// The only state this window keeps is the service connection flag, so the app can read back what
// it set. Every other call does nothing or returns an empty value.
struct Window : kvapp::MainWindow {
    bool createPages() override { return true; }
    void dispatchNotification(int) override {}
    void showPage(const std::string&) override {}
    void showStartPage() override {}
    void setConnectedToService(bool c) override { connected = c; }
    bool isConnectedToService() const override { return connected; }
    void setCurrentTrack(const kvapp::TrackRecord&) override {}
    kvapp::TrackRecord getCurrentTrack() const override { return {}; }
    void hide() override {}
    void show() override {}
    desktop::WindowRect getWindowBounds() const override { return {}; }
    void setWindowBounds(const desktop::WindowRect&) override {}
    bool zOrderBehindWindow(const std::string&, const std::string&) override { return true; }
    desktop::WindowId desktopId() const override { return 0; }
    bool connected = false;
};

// The client always reports logged out, so no service work starts during the measured start-up and
// shutdown.
struct Service : kvapp::ServiceClient {
    void configure(const std::string&, const std::string&, int, const std::string&) override {}
    bool isLoggedIn() override { return false; }
    int logInUser(const std::string&) override { return 0; }
    bool logoutUser() override { return true; }
    bool logTrackPlay(const std::string&, const std::string&, const std::string&,
                      const std::string&) override { return true; }
    bool isReadyForCollectionUpload() override { return false; }
    bool uploadCollection(const std::string&) override { return true; }
    bool batchNewUserArtists(const std::vector<std::string>&) override { return true; }
};

// An isolated home for the whole run.
struct BenchHome {
    // Points HOME, the XDG folders and the registry file at a new temporary folder. It registers
    // that folder's common and install subfolders as Common AppData and as the install path. The
    // registry writes come after KV_REGISTRY_FILE is set.
    BenchHome() {
        std::string templ = (fs::temp_directory_path() / "kvbench-XXXXXX").string();
        root = mkdtemp(templ.data());
        fs::create_directories(root + "/home");
        fs::create_directories(root + "/common");
        fs::create_directories(root + "/install");
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/home/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        setenv("KV_NAMESPACE_DIR", root.c_str(), 1);
        setenv("KV_REGISTRY_FILE", (root + "/registry.txt").c_str(), 1);
        setenv("KV_DESKTOP_FILE", "", 1);
        win::registry_set_string(win::HKEY_LOCAL_MACHINE,
                                 "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                 "Common AppData", root + "/common");
        win::registry_set_string(win::HKEY_LOCAL_MACHINE, "Software\\KivoroWorks\\Settings",
                                 "Path", root + "/install");
    }
    ~BenchHome() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string root;
};

using Clock = std::chrono::steady_clock;

// Host, browser and desktop are shared by all iterations, but each iteration builds new
// collaborators and a new app. The start time is taken before construction, so start-up includes
// the constructor as well as initialise.
void BM_StartupAndShutdown(benchmark::State& state) {
    BenchHome home;
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    Host host;
    Browser browser;
    desktop::StandInDesktop desk;
    desk.addWindow("iTunes", "iTunes", {0, 0, 800, 600});
    double startupMs = 0, shutdownMs = 0;
    for (auto _ : state) {
        kvapp::Collaborators c;
        c.host = &host;
        c.browser = &browser;
        c.createMainWindow = [](CKivoroApp&) { return std::make_unique<Window>(); };
        c.createServiceClient = [] { return std::make_unique<Service>(); };
        c.desktop = &desk;
        // The player launch wait is set to 0, so start-up does not wait for the player's window to
        // appear.
        c.timing.serverConnecterDelayMs = 500;  // as in the program
        c.timing.playerLaunchWaitMs = 0;
        auto start = Clock::now();
        CKivoroApp app(std::move(c));
        app.initialise({"KivoroApp", "--no-itunes", "--no-update"});
        auto mid = Clock::now();
        app.shutdown();
        auto end = Clock::now();
        startupMs += std::chrono::duration<double, std::milli>(mid - start).count();
        shutdownMs += std::chrono::duration<double, std::milli>(end - mid).count();
    }
    // Each sum is divided by the iteration count. With the 20 fixed iterations, a total start-up
    // of 3000 ms is reported as 150 ms.
    const double n = static_cast<double>(state.iterations());
    state.counters["startup_ms"] = startupMs / n;
    state.counters["startup_budget_ms"] = kStartupBudgetMs;
    state.counters["shutdown_ms"] = shutdownMs / n;
    state.counters["shutdown_budget_ms"] = kShutdownBudgetMs;
}
BENCHMARK(BM_StartupAndShutdown)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
