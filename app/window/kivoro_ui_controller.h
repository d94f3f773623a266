#pragma once
// I_KivoroUIController: a UI controller that receives the program's
// notification codes. Implemented by the clean-up controller ("Clean Up"),
// the album-art controller ("Album Art"), the preferences controller
// ("Prefs") and the main page ("Main"). The main window owns them.
//
// ApplicationNotify runs on the thread that raised the code (see the
// dispatcher); each controller guards its own state.
#include <string>

class I_KivoroUIController {
public:
    virtual ~I_KivoroUIController() = default;
    virtual void ApplicationNotify(int code) = 0;
    // Whether this controller takes the page event of code off the page's
    // queue when it is notified of it; a controller that takes none of them
    // says so, one that leaves this alone keeps every event it is sent.
    // Quick and lock-free: the bridge asks under its lock.
    virtual bool takesPageEvent(int code) const {
        (void)code;
        return true;
    }
    virtual std::string getControllerName() const = 0;
    // The program is closing: asks the controller's worker threads to stop
    // at their next safe point, without waiting (main thread). The
    // destructor waits for them later.
    virtual void askWorkersToStop() {}
};
