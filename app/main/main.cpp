// KivoroApp: the framework's application class around CKivoroApp.
#include <juce_gui_basics/juce_gui_basics.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/main/bridge_wiring.h"
#include "app/main/library_wiring.h"
#include "app/main/player_wiring.h"
#include "app/main/quit_signals.h"
#include "app/main/wiring.h"
#include "app/shell/kivoro_app.h"
#include "platform/win/desktop/message_box.h"
#include "platform/win/handle.h"
#include "platform/win/last_error.h"
#include "platform/win/named_mutex.h"
#include "platform/win/object_namespace.h"
#include "platform/win/version_resource.h"
#include "utl/log/syslog.h"

KV_VERSION_RESOURCE(1, 0, 0, 0);

namespace {

class KivoroApplication final : public juce::JUCEApplication, private kvapp::AppHost {
public:
    KivoroApplication() {
        // First, so that a logout during start-up also ends the program in
        // order.
        quitSignals_ =
            std::make_unique<kvapp::QuitSignals>([this](int signal) { endBySignal(signal); });
        desktop::setMessageBoxHandler([](const std::string& title, const std::string& text) {
            juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon,
                                              juce::String::fromUTF8(title.c_str()),
                                              juce::String::fromUTF8(text.c_str()), "OK");
            return 0;
        });
        // The player's object server comes first: the player is reached
        // through it from the first connection on.
        kvapp::Collaborators c = kvapp::makeProgramCollaborators(kvapp::installPlayerServer());
        kvapp::installLibraryServices();
        c.host = this;
        app_ = std::make_unique<CKivoroApp>(std::move(c));
        bridgeServices_ = std::make_unique<kvapp::AppBridgeServices>(*app_);
        setBridgeServices(bridgeServices_.get());
    }

    const juce::String getApplicationName() override { return CKivoroApp::getApplicationName(); }
    const juce::String getApplicationVersion() override {
        return juce::String(app_->getApplicationVersion());
    }
    // One instance at a time is kept by our own named mutex, which lives in
    // the user's named-object folder, the same for every way of starting the
    // program: the framework's lock is a machine-wide file in /var/tmp that
    // would also shut out other users and isolated runs.
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override {
        instance_ = win::CreateMutexA(false, "KivoroApp_Instance");
        if (!instance_) {
            // Without the lock a second program could run on the same
            // database: refuse to start rather than risk it.
            const std::string folder = win::named_object_folder();
            utl::syslog(utl::kLogErr,
                        "%s: unable to create the single-instance lock in %s (%d) -- %M; not "
                        "starting",
                        "KivoroApplication::initialise", folder.c_str(),
                        static_cast<int>(win::GetLastError()));
            desktop::showMessageBox("Kivoro", "Kivorina cannot start: the folder " + folder +
                                                  " is not a private folder of this user.");
            notStarted_ = true;
            setApplicationReturnValue(1);
            juce::JUCEApplication::quit();
            return;
        }
        if (win::GetLastError() == win::ERROR_ALREADY_EXISTS) {
            // Another instance runs: this start ends, its command line ignored.
            utl::syslog(utl::kLogNotice, "%s: another instance is running; this one ends",
                        "KivoroApplication::initialise");
            win::CloseHandle(instance_);
            instance_ = nullptr;
            notStarted_ = true;
            setApplicationReturnValue(0);
            juce::JUCEApplication::quit();
            return;
        }
        // The options come from the process's argument vector.
        std::vector<std::string> argv{"KivoroApp"};
        for (const auto& a : getCommandLineParameterArray()) argv.push_back(a.toStdString());
        app_->initialise(argv);
    }
    void shutdown() override {
        if (notStarted_) return;
        app_->shutdown();
        setBridgeServices(nullptr);
        desktop::setMessageBoxHandler(nullptr);
        if (instance_) win::CloseHandle(instance_);
        instance_ = nullptr;
    }
    ~KivoroApplication() override {
        app_.reset();
        kvapp::uninstallPlayerServer();
        quitSignals_.reset();
    }
    void systemRequestedQuit() override { quit(); }

private:
    // A logout, a system shutdown or a closed terminal: the same orderly end
    // as a keyboard break. Message thread.
    void endBySignal(int signal) {
        static const char* kFn = "KivoroApplication::endBySignal";
        if (!ending_)
            utl::syslog(utl::kLogNotice, "%s: %s: ending in order", kFn,
                        kvapp::QuitSignals::name(signal));
        else
            utl::syslog(utl::kLogNotice, "%s: %s again: still ending in order", kFn,
                        kvapp::QuitSignals::name(signal));
        ending_ = true;
        juce::JUCEApplication::quit();
    }
    void setReturnValue(int value) override { setApplicationReturnValue(value); }
    void quit() override { juce::JUCEApplication::quit(); }
    [[noreturn]] void exitProcess(int code) override {
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }

    std::unique_ptr<kvapp::QuitSignals> quitSignals_;
    bool ending_ = false;  // a signal asked the program to end; message thread
    std::unique_ptr<CKivoroApp> app_;
    std::unique_ptr<kvapp::AppBridgeServices> bridgeServices_;
    win::HANDLE instance_ = nullptr;
    bool notStarted_ = false;  // this start ended before the application started
};

}  // namespace

START_JUCE_APPLICATION(KivoroApplication)
