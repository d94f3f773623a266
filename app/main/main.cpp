// KivoroApp: the framework's application class around CKivoroApp.
#include <juce_gui_basics/juce_gui_basics.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/main/wiring.h"
#include "app/shell/kivoro_app.h"
#include "platform/win/desktop/message_box.h"
#include "platform/win/version_resource.h"

KV_VERSION_RESOURCE(1, 0, 0, 0);

namespace {

class KivoroApplication final : public juce::JUCEApplication, private kvapp::AppHost {
public:
    KivoroApplication() {
        desktop::setMessageBoxHandler([](const std::string& title, const std::string& text) {
            juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon,
                                              juce::String::fromUTF8(title.c_str()),
                                              juce::String::fromUTF8(text.c_str()), "OK");
            return 0;
        });
        kvapp::Collaborators c = kvapp::makeProgramCollaborators();
        c.host = this;
        app_ = std::make_unique<CKivoroApp>(std::move(c));
    }

    const juce::String getApplicationName() override { return CKivoroApp::getApplicationName(); }
    const juce::String getApplicationVersion() override {
        return juce::String(app_->getApplicationVersion());
    }
    bool moreThanOneInstanceAllowed() override { return false; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override {
        // The options come from the process's argument vector.
        std::vector<std::string> argv{"KivoroApp"};
        for (const auto& a : getCommandLineParameterArray()) argv.push_back(a.toStdString());
        app_->initialise(argv);
    }
    void shutdown() override {
        app_->shutdown();
        desktop::setMessageBoxHandler(nullptr);
    }
    void systemRequestedQuit() override { quit(); }

private:
    void setReturnValue(int value) override { setApplicationReturnValue(value); }
    void quit() override { juce::JUCEApplication::quit(); }
    [[noreturn]] void exitProcess(int code) override {
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }

    std::unique_ptr<CKivoroApp> app_;
};

}  // namespace

START_JUCE_APPLICATION(KivoroApplication)
