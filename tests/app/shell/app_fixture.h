/*
 * Builds a CKivoroApp whose Collaborators point at the fixture's fakes, with an AppHome for files
 * and registry, a running JUCE GUI runtime, a clock the test controls, and shortened timing. Tests
 * set the with* flags and pages before make or start, because collaborators() reads them when it
 * builds the set; the factories then record the window and pipe they create. The destructor shuts
 * the app down when start ran and the test did not, then destroys the app while the fakes, which
 * are members, still exist.
 */
#pragma once
// A CKivoroApp wired to recording fakes in an isolated home.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/win/desktop/desktop_windows.h"
#include "tests/app/shell/app_fakes.h"
#include "tests/app/shell/app_test_support.h"

namespace kvtest {

class AppFixture : public ::testing::Test {
protected:
    // LC_ALL and LC_MESSAGES are removed because either would take precedence over LANG, so the
    // app sees the de_AT locale.
    AppFixture() {
        setenv("LANG", "de_AT.UTF-8", 1);
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        // Message box output goes to a file inside this home, so one test's boxes cannot reach
        // another's.
        setenv("KV_MESSAGE_BOX_FILE", home.file("boxes.txt").c_str(), 1);
        // Zero delays let start-up work proceed at once; login retries still wait 200 ms, and
        // stopping a thread may take up to 5000 ms.
        timing.serverConnecterDelayMs = 0;
        timing.loginRetryWaitMs = 200;
        timing.uploaderDelayMs = 0;
        timing.playerLaunchWaitMs = 0;
        timing.threadStopWaitMs = 5000;
    }
    ~AppFixture() override {
        if (app && started && !shutDown) app->shutdown();
        // The reset happens in the body, before the members are destroyed, so the app goes while
        // the fakes and juceRuntime it refers to are still alive.
        app.reset();
        unsetenv("KV_MESSAGE_BOX_FILE");
    }

    kvapp::Collaborators collaborators() {
        kvapp::Collaborators c;
        c.host = &host;
        c.browser = withBrowser ? &browser : nullptr;
        // Returns nullptr when withWindow is false; otherwise it records the window pointer and
        // copies pages into the window, so pages must be set before start.
        c.createMainWindow = [this](CKivoroApp& a) -> std::unique_ptr<kvapp::MainWindow> {
            if (!withWindow) return nullptr;
            auto w = std::make_unique<FakeWindow>(journal, a);
            w->outcome = pages;
            window = w.get();
            return w;
        };
        c.createPipeEndpoint = [this](CKivoroApp&) -> std::unique_ptr<kvapp::PipeEndpoint> {
            if (!withPipe) return nullptr;
            auto p = std::make_unique<FakePipe>(journal);
            pipe = p.get();
            return p;
        };
        // When withService is false no factory is set, and createServiceClient stays empty.
        if (withService)
            c.createServiceClient = [this] { return std::make_unique<FakeServiceClient>(service); };
        c.database = &database;
        c.player = &player;
        c.createImporter = [this](CKivoroApp&) {
            return std::make_unique<FakeImporter>(importStarts);
        };
        c.findLibraryFile = [this] { return libraryFile; };
        c.desktop = &desk;
        // Reads the atomic on each call, so a test can advance clockMs while the app runs.
        c.clockMs = [this] { return clockMs.load(); };
        c.timing = timing;
        return c;
    }

    CKivoroApp& make() {
        app = std::make_unique<CKivoroApp>(collaborators());
        return *app;
    }
    // Runs start-up; returns the exit code when start-up ended the process.
    int start(std::vector<std::string> args) {
        // args holds only the options; the program name is put in front as argv[0].
        args.insert(args.begin(), "KivoroApp");
        make();
        started = true;
        try {
            app->initialise(args);
        } catch (const ProcessExit& e) {
            return e.code;
        }
        // -1 means initialise returned without ending the process.
        return -1;
    }
    // Writes the user settings file before start-up reads it.
    void presetUserSettings(const std::vector<std::pair<std::string, std::string>>& values) {
        std::string xml = "<?xml version=\"1.0\"?>\n<PROPERTIES>";
        // For example, the pair Serial, X yields <VALUE name="Serial" val="X"/>.
        for (const auto& [k, v] : values) xml += "<VALUE name=\"" + k + "\" val=\"" + v + "\"/>";
        xml += "</PROPERTIES>\n";
        std::filesystem::create_directories(home.userAppData() + "/KivoroWorks");
        writeFile(home.userAppData() + "/KivoroWorks/KivoroAppSettings.xml", xml);
    }
    void shutdown() {
        app->shutdown();
        shutDown = true;
    }
    // Waits (bounded) until the condition holds.
    template <typename Pred>
    static bool eventually(Pred pred, int ms = 5000) {
        // Polls every 5 ms for ms/5 rounds, then checks once more; with 5000 that is 1000 sleeps
        // and 1001 checks.
        for (int i = 0; i < ms / 5; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred();
    }

    // Declared first, so it is destroyed last and its directory and log outlive every other
    // member.
    AppHome home;
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    FakeHost host;
    FakeBrowser browser;
    Journal journal;
    FakeServiceClient::Script service;
    FakeDatabase database;
    FakePlayer player;
    std::atomic<int> importStarts{0};
    desktop::StandInDesktop desk;
    std::atomic<std::int64_t> clockMs{1700000000000};
    kvapp::Timing timing;
    std::string libraryFile;
    bool withBrowser = true, withWindow = true, withPipe = true, withService = true;
    PagesOutcome pages = PagesOutcome::kOk;
    FakeWindow* window = nullptr;
    FakePipe* pipe = nullptr;
    std::unique_ptr<CKivoroApp> app;
    bool started = false;   // initialise ran: shutdown follows
    bool shutDown = false;
};

}  // namespace kvtest
