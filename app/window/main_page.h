#pragma once
// MainPage: the main page as the main window uses it: a component that
// shows the web user interface, its browser host and bridge, and the "Main"
// controller (it sends "audioPlayed" for 273 and "audioPaused" for 274).
//
// The browser side of the page (host, engine, bridge) is supplied by the
// page factory that the program's entry wires; the window knows only this
// interface. All calls on the main thread, except sends (any thread).
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/window/kivoro_ui_controller.h"

namespace kvapp {

class PageBridge;

class MainPage : public I_KivoroUIController {
public:
    std::string getControllerName() const override { return "Main"; }
    // The page itself takes no page event off the queue.
    bool takesPageEvent(int) const override { return false; }
    virtual juce::Component& component() = 0;
    // Creates the browser host and the bridge; throws BrowserHostFailure
    // when the host cannot be created. A second call does nothing.
    virtual void createBrowser() = 0;
    // An empty address stands for the start address.
    virtual bool navigate(const std::string& address) = 0;
    virtual std::string currentAddress() const = 0;
    // Null until createBrowser has made it.
    virtual PageBridge* bridge() = 0;
    // The accepted-drop filter: true when at least one path is accepted.
    virtual bool acceptDroppedFiles(const std::vector<std::string>& paths) = 0;
};

}  // namespace kvapp

class CKivoroParent;

namespace kvapp {

// Creates the main page for the window and its start address; null when
// this build has no browser pages.
using MainPageFactory =
    std::function<std::unique_ptr<MainPage>(CKivoroParent&, const std::string& startAddress)>;
// Creates the engine's controllers in order (clean-up, album art); an empty
// list when this build has none.
using ControllerFactory =
    std::function<std::vector<std::unique_ptr<I_KivoroUIController>>(CKivoroParent&)>;
// The page's preferences object as JSON text (the "preferences" message).
using PreferencesJsonBuilder = std::function<std::string()>;

struct WindowParts {
    MainPageFactory createMainPage;
    ControllerFactory createControllers;
    PreferencesJsonBuilder buildPreferencesJson;
};

}  // namespace kvapp
