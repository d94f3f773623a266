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
    virtual std::string getControllerName() const = 0;
};
